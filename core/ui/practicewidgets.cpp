/*
 * Paints and wires the practice theme's small widgets. Chip and RoundIconButton draw themselves
 * entirely in paintEvent. Chip reads its colours from the Theme of its place at paint time, so a
 * theme change shows on its next repaint. The round-button halo and focus ring are free functions
 * that any QAbstractButton can reuse. VolumeRow keeps a 0..1 volume in step with a 0..1000 slider
 * and a percent label; only the slider's valueChanged calls the callback, because setVolume goes
 * through display, which blocks the slider's signals.
 */
#include "practicewidgets.h"

#include "core/base/numbers.h"
#include "core/ui/accessiblerole.h"
#include "core/ui/practiceicons.h"
#include "core/ui/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

constexpr int kChipHeight = 32;
constexpr int kChipPadding = 12;
constexpr int kChipRadius = 8;
// The slider's resolution: a thousandth of the full volume, finer than the percent it shows.
constexpr int kVolumeSteps = 1000;

} // namespace

Chip::Chip(const QString& text, Kind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind) {
    // A reader would take any checkable button for a check box: a choice chip is one of several
    // (a radio button), and a fact is only text. First, before the text announces itself.
    if (kind == Kind::choice)
        setAccessibleRole(this, QAccessible::RadioButton);
    else if (kind == Kind::fact)
        setAccessibleRole(this, QAccessible::StaticText);
    setText(text);
    setFont(pixelFont(13, QFont::Medium));
    // A fact is not checkable, and together with WA_TransparentForMouseEvents below, its clicks
    // pass through to the widget under it.
    setCheckable(kind != Kind::fact);
    if (kind == Kind::fact) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    // Fixed, so a layout keeps the chip at sizeHint, which minimumSizeHint also returns.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setSelected(bool selected) {
    setChecked(selected);
}

// QAbstractButton calls this on each click of a checkable button. A choice chip skips the toggle,
// so its checked state changes only through setSelected, while clicked is still emitted. Fact
// chips are not checkable and never get here.
void Chip::nextCheckState() {
    // A choice chip's selection belongs to its group, which sets it after the tap.
    if (m_kind == Kind::filter)
        QAbstractButton::nextCheckState();
}

QSize Chip::sizeHint() const {
    // Must match the layout in paintEvent. With a 40 px text and an icon: 40 + 2·12 + 18 + 6 = 88,
    // so the hint is 88×32.
    int width = fontMetrics().horizontalAdvance(text()) + 2 * kChipPadding;
    if (!icon().isNull())
        width += 18 + 6;
    return QSize(width, kChipHeight);
}

void Chip::paintEvent(QPaintEvent*) {
    const ColorScheme colors = Theme::of(this).colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 px pen on whole pixels and keeps the outline from being
    // clipped at the widget's edges.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    // An invalid colour (the default before setBorderColor) falls back to the theme's outline. A
    // checked chip drops even a custom border.
    QColor border = m_border.isValid() ? m_border : colors.outlineVariant;
    QColor ink = colors.onSurfaceVariant;
    if (m_kind == Kind::fact) {
        fill = colors.surfaceContainerHigh;
        border = m_border.isValid() ? m_border : Qt::transparent;
        ink = colors.onSurface;
    } else if (isChecked()) {
        fill = colors.secondaryContainer;
        border = Qt::transparent;
        ink = colors.onSecondaryContainer;
    }
    // Applied last, so a disabled chip of any kind gets the same dimmed ink.
    if (!isEnabled())
        ink = withAlphaF(colors.onSurface, 0.38);
    // A fully transparent border draws no outline at all, not an invisible pen.
    painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, kChipRadius, kChipRadius);
    // A state layer in the ink colour over the fill: 12 % while pressed, 8 % under the pointer.
    // Fact chips never get one.
    if (m_kind != Kind::fact && isEnabled() && (isDown() || underMouse())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlphaF(ink, isDown() ? 0.12 : 0.08));
        painter.drawRoundedRect(shape, kChipRadius, kChipRadius);
    }
    int x = kChipPadding;
    if (!icon().isNull()) {
        // Centred vertically: at the 32 px height the icon's top is (32 − 18) / 2 = 7.
        icon().paint(&painter, QRect(x, (height() - 18) / 2, 18, 18), Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += 18 + 6;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x - kChipPadding, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

RoundIconButton::RoundIconButton(const QIcon& icon, const QString& toolTip, int diameter, QWidget* parent)
    : QToolButton(parent), m_diameter(diameter) {
    setIcon(icon);
    setToolTip(toolTip);
    // The button shows no text, so the tooltip doubles as the name a screen reader speaks.
    setAccessibleName(toolTip);
    // Integer two thirds of the diameter: 36 gives 24.
    setIconSize(QSize(diameter * 2 / 3, diameter * 2 / 3));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RoundIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Order matters: halo first, then the ring, then the icon on top. QToolButton's own panel is
    // never drawn.
    paintRoundHover(painter, *this);
    paintRoundFocus(painter, *this);
    const QSize size = iconSize();
    icon().paint(
        &painter,
        QRect((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()),
        Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

OutlinedBox::OutlinedBox(const QColor& border, const QColor& fill, int radius, QWidget* parent)
    : QWidget(parent), m_border(border), m_fill(fill), m_radius(radius) {}

void OutlinedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(m_border.alpha() ? QPen(m_border, 1) : Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

void paintRoundHover(QPainter& painter, const QAbstractButton& button) {
    if (!button.isEnabled() || !(button.isDown() || button.underMouse()))
        return;
    painter.setPen(Qt::NoPen);
    // Alpha 31 and 20 of 255 are about 12 % and 8 %, the same ratios as Chip's state layer, always
    // in white whatever the theme.
    painter.setBrush(QColor(255, 255, 255, button.isDown() ? 31 : 20));
    painter.drawEllipse(QRectF(button.rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void paintRoundFocus(QPainter& painter, const QAbstractButton& button) {
    if (!button.hasFocus())
        return;
    // save/restore keeps the ring's pen and brush from reaching the icon, which
    // RoundIconButton::paintEvent paints after this.
    painter.save();
    painter.setPen(QPen(Theme::of(&button).colors.primary, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(button.rect()).adjusted(1, 1, -1, -1));
    painter.restore();
}

QColor white(double alpha) {
    // Rounded rather than truncated: 0.38·255 = 96.9 gives 97.
    return QColor(255, 255, 255, static_cast<int>(std::lround(alpha * 255)));
}

QLabel* textLabel(const QString& text, int pixels, QFont::Weight weight, const QColor& color,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text, so markup characters in `text` show as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(pixelFont(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

VolumeRow::VolumeRow(const QString& label, double volume, std::function<void(double)> onChanged,
                     QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_volume(std::clamp(volume, 0.0, 1.0)),
      m_slider(new QSlider(Qt::Horizontal)), m_percent(new QLabel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (!label.isEmpty()) {
        QLabel* caption = textLabel(label, 13, QFont::Medium, QColor(255, 255, 255, 179));
        // Kept on one line, so the caption does not wrap and squeeze the slider.
        caption->setWordWrap(false);
        row->addWidget(caption);
    }
    auto* speaker = new QLabel;
    speaker->setPixmap(practiceIcon(PracticeGlyph::volume, QColor(255, 255, 255, 138)).pixmap(20, 20));
    row->addWidget(speaker);
    m_slider->setRange(0, kVolumeSteps);
    m_slider->setAccessibleName(label.isEmpty() ? QStringLiteral("Громкость") : label);
    row->addWidget(m_slider, 1);
    m_percent->setFont(pixelFont(13, QFont::Medium));
    // Reserves room for "100" plus 2 px, so the label keeps its width from 0 to 100 and the
    // slider's length does not jump.
    m_percent->setMinimumWidth(QFontMetrics(m_percent->font()).horizontalAdvance(QStringLiteral("100")) + 2);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_percent);
    // Called before the connection exists, and display blocks signals anyway, so the starting
    // value reports nothing.
    display(m_volume);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // A slider value of 500 gives a volume of 0.5 and the text "50".
        m_volume = static_cast<double>(value) / kVolumeSteps;
        m_percent->setText(percentText());
        if (m_onChanged)
            m_onChanged(m_volume);
    });
}

void VolumeRow::setVolume(double volume) {
    // Clamping happens here because display assumes a volume already within 0..1.
    display(std::clamp(volume, 0.0, 1.0));
}

void VolumeRow::display(double volume) {
    m_volume = volume;
    // Without the blocker, setValue would emit valueChanged and the lambda would report an outside
    // change as the user's.
    const QSignalBlocker quiet(m_slider);
    // The stored volume keeps full precision: 0.3333 puts the slider at 333 and the label at 33,
    // while volume() still returns 0.3333.
    m_slider->setValue(static_cast<int>(roundToInt(volume * kVolumeSteps, 0, kVolumeSteps)));
    m_percent->setText(percentText());
}

QString VolumeRow::percentText() const {
    return QString::number(roundToInt(m_volume * 100));
}

} // namespace kiv
