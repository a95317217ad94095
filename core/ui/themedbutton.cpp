/*
 * Provides a QPushButton that paints itself from the colours of Theme::of(this), looked up again
 * on every paint. Its look and enabled state choose the fill, border and ink of a pill shape. A
 * hover or press layer, a keyboard focus ring, and an icon-and-label group are drawn on top. The
 * size hint has a fixed height and a width that depends on the label, the look's padding and the
 * icon. The minimum size equals the hint and the size policy is Fixed, so layouts give the button
 * exactly that size.
 */
#include "themedbutton.h"

#include "core/ui/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace kiv {

namespace {

constexpr int kHeight = 36;
constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
// Filled and outlined buttons carry more air than text buttons, whose label is the whole button.
constexpr int kPadding = 20;
constexpr int kTextPadding = 12;

} // namespace

ThemedButton::ThemedButton(const QString& label, ButtonLook look, QWidget* parent)
    : QPushButton(label, parent), m_look(look) {
    setFont(pixelFont(14, QFont::Medium));
    // Without WA_Hover, moving the mouse on and off the button would not trigger a repaint, so the
    // hover layer would not follow underMouse().
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIconSize, kIconSize));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ThemedButton::setLook(ButtonLook look) {
    m_look = look;
    update();
}

// For example, a 60 px label gives a width of 60 + 2 × 12 = 84 with the text look and 100 with the
// other looks. An icon adds 18 + 8, so a filled button with an icon is 126 wide. The height is
// always 36.
QSize ThemedButton::sizeHint() const {
    const int padding = m_look == ButtonLook::text ? kTextPadding : kPadding;
    int width = fontMetrics().horizontalAdvance(text()) + 2 * padding;
    if (!icon().isNull())
        width += kIconSize + kIconGap;
    return QSize(width, kHeight);
}

QSize ThemedButton::minimumSizeHint() const {
    return sizeHint();
}

void ThemedButton::paintEvent(QPaintEvent*) {
    // Because the colours are read at paint time, a theme applied to an ancestor shows on the next
    // repaint.
    const ColorScheme colors = Theme::of(this).colors;
    const bool enabled = isEnabled();
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    QColor content = colors.primary;
    if (m_look == ButtonLook::filled) {
        fill = enabled ? colors.primary : withAlphaF(colors.onSurface, 0.12);
        content = colors.onPrimary;
    } else if (m_look == ButtonLook::outlined) {
        border = enabled ? colors.outline : withAlphaF(colors.onSurface, 0.12);
    }
    // Disabled ink replaces the content colour for every look, including the onPrimary of a filled
    // button.
    if (!enabled)
        content = withAlphaF(colors.onSurface, 0.38);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts a 1 px border on pixel centres. A radius of half the height makes
    // both ends semicircles.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = shape.height() / 2;
    painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, radius, radius);
    // State layers: the content colour over the button, 8 % on hover and 12 % while pressed.
    if (enabled && (isDown() || underMouse())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlphaF(content, isDown() ? 0.12 : 0.08));
        painter.drawRoundedRect(shape, radius, radius);
    }
    // Qt sets WA_KeyboardFocusChange on the window when focus moves by keyboard, so focus gained
    // by a mouse click shows no ring.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(colors.primary, 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }

    QRect label = rect();
    if (!icon().isNull()) {
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // The icon, gap and text are centred as one group. For example, a width of 126 and a 60 px
        // label give left = (126 − 86) / 2 = 20.
        const int left = (width() - (kIconSize + kIconGap + textWidth)) / 2;
        const QRect iconRect(left, (height() - kIconSize) / 2, kIconSize, kIconSize);
        icon().paint(&painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
        // The +1 is needed because QRect::right() is inclusive.
        label.setLeft(iconRect.right() + 1 + kIconGap);
        painter.setPen(content);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
        return;
    }
    painter.setPen(content);
    painter.drawText(label, Qt::AlignCenter, text());
}

} // namespace kiv
