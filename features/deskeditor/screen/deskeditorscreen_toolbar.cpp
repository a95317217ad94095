// The editor's toolbar: the fields and sliders and how each edit reaches the project and the
// playback engine.
#include "core/base/numbers.h"
#include "core/base/tasks.h"
#include "core/music/songspace.h"
#include "core/ui/numbertexts.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskfield.h"
#include "features/deskeditor/screen/deskicons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kiv {

namespace {

constexpr int kMinOffsetMs = -5000;
constexpr int kMaxOffsetMs = 5000;
constexpr double kMinSpeed = 0.1;
constexpr double kMaxSpeed = 2.0;
// The speed slider moves in hundredths: 0.1 to 2.0 in 190 steps.
constexpr int kSpeedSteps = 100;
constexpr int kMaxTranspose = 12;
// A tempo outside these bounds is a typo (a guide hours long, or one that project.json could not
// hold): such a text leaves the tempo as it is.
constexpr double kMinBpm = 10;
constexpr double kMaxBpm = 999;

// A whole number as typed; one beyond the range of int saturates, so that the field's clamp
// still applies to it (99999999999 ms is the latest offset, not a typo to ignore).
std::optional<int> wholeNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!digits.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok)
        return trimmed.startsWith(u'-') ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    return static_cast<int>(
        std::clamp<qlonglong>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The typed decimal rounded half away from zero at the hundredth by its digits as typed, not by
// the nearest binary number: "9.995" is 10.00, where 9.995 × 100 in binary is 999.4999… and
// would round down. Nothing for a text that is no decimal.
std::optional<double> typedHundredths(const QString& text) {
    // Beyond the exponents of a double.
    constexpr int kMaxExponent = 400;
    const std::optional<double> parsed = parseFieldDecimal(text);
    if (!parsed)
        return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?$"));
    QString typed = text.trimmed();
    typed.replace(u',', u'.');
    const QRegularExpressionMatch match = form.match(typed);
    bool exponentRead = true;
    const int exponent = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt(&exponentRead);
    // A form the digits cannot be read from, or an exponent that leaves no tempo either way (0 or
    // beyond the bounds) and whose digits would not fit in memory.
    if (!match.hasMatch() || !exponentRead || std::abs(exponent) > kMaxExponent)
        return std::round(*parsed * 100) / 100;
    // The hundredths are the digits up to two places after the point; the next one rounds them.
    const QString digits = match.captured(2) + match.captured(3);
    const qsizetype kept = match.captured(2).size() + qsizetype(exponent) + 2;
    double hundredths = kept > 0 ? digits.left(kept).leftJustified(kept, u'0').toDouble() : 0;
    if (kept >= 0 && kept < digits.size() && digits[kept] >= u'5')
        hundredths += 1;
    const double value = hundredths / 100;
    return match.captured(1) == QLatin1String("-") ? -value : value;
}

QString transposeLabel(int semitones) {
    return semitones >= 1 ? QStringLiteral("+%1").arg(semitones) : QString::number(semitones);
}

// A name is one line: the song's text file holds it as a header line, which a pasted line break
// would end early. The field then shows what the project holds.
QString committedName(DeskField* field) {
    const QString typed = field->text();
    const QString line = withoutLineBreaks(typed);
    if (line != typed)
        field->setText(line);
    return line.trimmed();
}

// A toolbar's icon button: it takes no focus, so that the editor's keys keep working after a click.
QToolButton* iconButton(DeskGlyph glyph, const QString& tooltip, const QColor& color) {
    auto* button = new DeskIconButton;
    button->setIcon(deskIcon(glyph, color));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(32, 32);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

ThemedButton* textButton(const QString& label, ButtonLook look) {
    auto* button = new ThemedButton(label, look);
    button->setFocusPolicy(Qt::NoFocus);
    // A size smaller than the dialogs' buttons, so that the whole row fits a 1280 px window.
    button->setFont(pixelFont(13, QFont::Medium));
    return button;
}

// A slider with its caption and value above it.
QWidget* captionedSlider(const QString& caption, QSlider* slider, QLabel* value) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* label = new QLabel(caption);
    label->setFont(pixelFont(11));
    label->setForegroundRole(QPalette::PlaceholderText);
    value->setFont(pixelFont(11, QFont::DemiBold));
    top->addWidget(label);
    top->addStretch();
    top->addWidget(value);
    column->addLayout(top);
    slider->setOrientation(Qt::Horizontal);
    slider->setFocusPolicy(Qt::NoFocus);
    slider->setAccessibleName(caption);
    // Narrow enough that the whole row fits a 1280 px window with room to spare for a wider font.
    slider->setFixedWidth(80);
    slider->setFixedHeight(24);
    column->addWidget(slider);
    return box;
}

// The toolbar's one row; it scrolls sideways when the window is narrower, growing by the scroll
// bar's height then so that nothing of the row is covered.
class ToolbarScroll : public QScrollArea {
public:
    ToolbarScroll() {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fit();
    }
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            fit();
        return QScrollArea::viewportEvent(event);
    }

private:
    void fit() {
        if (!widget())
            return;
        const bool scrolls = widget()->minimumSizeHint().width() > width();
        const int height =
            widget()->sizeHint().height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
        if (height != this->height())
            setFixedHeight(height);
    }
};

} // namespace

QWidget* DeskEditorScreen::buildToolbar() {
    const ColorScheme colors = Theme::of(this).colors;
    const QColor iconColor = colors.onSurface;
    // The two names are narrow at least and take the row's spare room (2 : 3), so that the row
    // fits a 1280 px window whole.
    m_ui.artist = new DeskField(QStringLiteral("Артист"), {}, 80, DeskField::Commit::onEnter);
    m_ui.title = new DeskField(QStringLiteral("Название"), {}, 96, DeskField::Commit::onEnter);
    m_ui.bpm = new DeskField(QStringLiteral("BPM"), {}, 64, DeskField::Commit::onEnter);
    m_ui.offset = new DeskField(QStringLiteral("Сдвиг нот"), QStringLiteral("мс"), 50,
                                DeskField::Commit::onEnterAndTapOutside);
    m_ui.play = iconButton(DeskGlyph::play, QStringLiteral("Играть (Пробел)"), colors.primary);
    m_ui.toStart = iconButton(DeskGlyph::toStart, QStringLiteral("В начало"), iconColor);
    m_ui.speedSlider = new QSlider;
    m_ui.speedSlider->setRange(static_cast<int>(std::lround(kMinSpeed * kSpeedSteps)),
                               static_cast<int>(std::lround(kMaxSpeed * kSpeedSteps)));
    m_ui.speedValue = new QLabel;
    m_ui.speed = new DeskField({}, QStringLiteral("x"), 48, DeskField::Commit::onEnterAndTapOutside);
    // The two numbers beside their sliders have no caption of their own: named after them.
    m_ui.speed->lineEdit()->setAccessibleName(QStringLiteral("Темп, множитель"));
    m_ui.transposeSlider = new QSlider;
    m_ui.transposeSlider->setRange(-kMaxTranspose, kMaxTranspose);
    m_ui.transposeValue = new QLabel;
    m_ui.transpose = new DeskField({}, QStringLiteral("полут."), 34, DeskField::Commit::onEnterAndTapOutside);
    m_ui.transpose->lineEdit()->setAccessibleName(QStringLiteral("Тональность, полутоны"));
    m_ui.quickSyllables =
        iconButton(DeskGlyph::lyrics, QStringLiteral("Быстрый редактор слогов: текст песни → слоги по нотам"),
                   iconColor);
    m_ui.importMidi = iconButton(DeskGlyph::piano, QStringLiteral("Импорт MIDI"), iconColor);
    m_ui.save = textButton(QStringLiteral("Сохранить"), ButtonLook::filled);
    m_ui.test = textButton(QStringLiteral("Протестировать"), ButtonLook::outlined);
    m_ui.test->setToolTip(QStringLiteral("Пробный заход (Ctrl+T): спеть партию в том же плеере, что на "
                                         "телефоне. Темп и тональность — как сейчас в "
                                         "редакторе, в статистику заход не идёт"));
    m_ui.send = textButton(QStringLiteral("На телефон"), ButtonLook::outlined);
    m_ui.send->setToolTip(
        QStringLiteral("Отправить на телефон: песня одним файлом .kiv — ноты, слоги, текст и минус. На "
                       "телефоне: «Добавить» → «Открыть файл .kiv»"));

    // The numbers keep their own width, so that the spare room goes to the two names.
    for (DeskField* field : {m_ui.bpm, m_ui.offset, m_ui.speed, m_ui.transpose})
        field->setMaximumWidth(field->minimumSizeHint().width());

    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(m_ui.artist, 2);
    row->addWidget(m_ui.title, 3);
    row->addWidget(m_ui.bpm);
    row->addWidget(m_ui.offset);
    row->addWidget(m_ui.play, 0, Qt::AlignBottom);
    row->addWidget(m_ui.toStart, 0, Qt::AlignBottom);
    row->addWidget(captionedSlider(QStringLiteral("Темп"), m_ui.speedSlider, m_ui.speedValue));
    row->addWidget(m_ui.speed);
    row->addWidget(captionedSlider(QStringLiteral("Тональность"), m_ui.transposeSlider, m_ui.transposeValue));
    row->addWidget(m_ui.transpose);
    row->addWidget(m_ui.quickSyllables, 0, Qt::AlignBottom);
    row->addWidget(m_ui.importMidi, 0, Qt::AlignBottom);
    row->addWidget(m_ui.save, 0, Qt::AlignBottom);
    row->addWidget(m_ui.test, 0, Qt::AlignBottom);
    row->addWidget(m_ui.send, 0, Qt::AlignBottom);
    auto* content = new QWidget;
    content->setLayout(row);
    auto* scroll = new ToolbarScroll;
    scroll->setWidget(content);

    // The fields: what the user types marks the project unsaved; what the screen fills in does not.
    auto typed = [this] { session().changed(); };
    connect(m_ui.artist, &DeskField::edited, this, typed);
    connect(m_ui.title, &DeskField::edited, this, typed);
    connect(m_ui.bpm, &DeskField::edited, this, typed);
    for (DeskField* field : {m_ui.artist, m_ui.title, m_ui.bpm, m_ui.offset, m_ui.speed, m_ui.transpose})
        connect(field, &DeskField::entered, this, &DeskEditorScreen::giveKeysBack);
    connect(m_ui.bpm, &DeskField::committed, this, &DeskEditorScreen::onBpmEntered);
    connect(m_ui.offset, &DeskField::committed, this,
            [this](const QString& text) { startDetached(applyOffset(wholeNumber(text))); });
    connect(m_ui.speed, &DeskField::committed, this,
            [this](const QString& text) { startDetached(applySpeed(parseFieldDecimal(text))); });
    connect(m_ui.transpose, &DeskField::committed, this,
            [this](const QString& text) { startDetached(applyTranspose(wholeNumber(text))); });

    connect(m_ui.play, &QToolButton::clicked, this, [this] { startDetached(togglePlay()); });
    connect(m_ui.toStart, &QToolButton::clicked, this, [this] { startDetached(goToStart()); });
    // A dragged slider writes the project as it goes and counts an edit at its release; the session
    // makes that release an edit also when a save took the project in between.
    connect(m_ui.speedSlider, &QSlider::valueChanged, this, &DeskEditorScreen::onSpeedSlider);
    connect(m_ui.speedSlider, &QSlider::sliderPressed, this, [this] { session().beginHold(); });
    connect(m_ui.speedSlider, &QSlider::sliderReleased, this, [this] {
        session().endHold();
        startDetached(applySpeed(double(m_ui.speedSlider->value()) / kSpeedSteps));
    });
    connect(m_ui.transposeSlider, &QSlider::valueChanged, this, &DeskEditorScreen::onTransposeSlider);
    connect(m_ui.transposeSlider, &QSlider::sliderPressed, this, [this] { session().beginHold(); });
    connect(m_ui.transposeSlider, &QSlider::sliderReleased, this, [this] {
        session().endHold();
        startDetached(applyTranspose(m_ui.transposeSlider->value()));
    });
    return scroll;
}

void DeskEditorScreen::fillFields() {
    const DeskProject& p = project();
    m_ui.title->setText(p.title);
    m_ui.artist->setText(p.artist);
    m_ui.bpm->setText(fieldDecimal(p.bpm));
    m_ui.offset->setText(QString::number(p.offsetMs));
    m_ui.speed->setText(fieldDecimal(p.speed));
    m_ui.transpose->setText(QString::number(p.transpose));
}

void DeskEditorScreen::refreshToolbar() {
    const bool playing = m_state.audio && m_state.audio->playing();
    const ColorScheme colors = Theme::of(this).colors;
    m_ui.play->setIcon(deskIcon(playing ? DeskGlyph::pause : DeskGlyph::play, colors.primary));
    m_ui.play->setToolTip(playing ? QStringLiteral("Пауза (Пробел)") : QStringLiteral("Играть (Пробел)"));
    const DeskProject& p = project();
    {
        const QSignalBlocker quiet(m_ui.speedSlider);
        m_ui.speedSlider->setValue(static_cast<int>(std::lround(p.speed * kSpeedSteps)));
    }
    m_ui.speedValue->setText(tempoLabel(p.speed));
    {
        const QSignalBlocker quiet(m_ui.transposeSlider);
        m_ui.transposeSlider->setValue(p.transpose);
    }
    m_ui.transposeValue->setText(transposeLabel(p.transpose));
    // Buttons whose operation the screen does not have yet stay disabled, like their menu items.
    m_ui.quickSyllables->setEnabled(static_cast<bool>(m_operations.onQuickSyllables));
    m_ui.importMidi->setEnabled(static_cast<bool>(m_operations.onImportMidi));
    m_ui.save->setEnabled(static_cast<bool>(m_operations.onSave));
    m_ui.test->setEnabled(static_cast<bool>(m_operations.onTest));
    m_ui.send->setEnabled(static_cast<bool>(m_operations.onSendToPhone));
}

void DeskEditorScreen::giveKeysBack() {
    m_ui.roll->setFocus(Qt::OtherFocusReason);
}

void DeskEditorScreen::commitMeta() {
    DeskProject& p = project();
    p.title = committedName(m_ui.title);
    p.artist = committedName(m_ui.artist);
    const std::optional<double> typed = parseFieldDecimal(m_ui.bpm->text());
    if (const std::optional<double> bpm = typedBpm()) {
        p.bpm = *bpm;
        if (*bpm != *typed)
            m_ui.bpm->setText(fieldDecimal(*bpm)); // rounded: the field shows what the files hold
        return;
    }
    // The tempo in force, as the other fields restore theirs; the user learns what the field takes.
    if (m_ui.bpm->text() == fieldDecimal(p.bpm))
        return;
    m_ui.bpm->setText(fieldDecimal(p.bpm));
    toast(QStringLiteral("Темп — число от %1 до %2 BPM; он остался прежним")
              .arg(decimalCommaTrimmed(kMinBpm, 2), decimalCommaTrimmed(kMaxBpm, 2)));
}

void DeskEditorScreen::onBpmEntered() {
    pushUndo();
    commitMeta();
    refreshGuide();
    rebuild();
}

QCoro::Task<void> DeskEditorScreen::applyOffset(std::optional<int> value) {
    QPointer<DeskEditorScreen> self(this);
    DeskProject& p = project();
    const int offset = std::clamp(value.value_or(p.offsetMs), kMinOffsetMs, kMaxOffsetMs);
    const bool changed = offset != p.offsetMs;
    if (changed)
        pushUndo();
    p.offsetMs = offset;
    m_ui.offset->setText(QString::number(offset));
    rebuild();
    if (!changed)
        co_return;
    const std::shared_ptr<DeskPlayback> audio = engine();
    QCoro::Task<void> applied = audio->setTrackOffset(offset / 1000.0);
    co_await applied;
}

QCoro::Task<void> DeskEditorScreen::applySpeed(std::optional<double> value) {
    QPointer<DeskEditorScreen> self(this);
    DeskProject& p = project();
    const double speed = std::clamp(value.value_or(p.speed), kMinSpeed, kMaxSpeed);
    p.speed = speed;
    m_ui.speed->setText(fieldDecimal(speed));
    rebuild();
    const std::shared_ptr<DeskPlayback> audio = engine();
    if (speed == audio->speed())
        co_return;
    session().changed();
    QCoro::Task<void> applied = audio->setSpeed(speed);
    co_await applied;
    if (self && self->stillShown())
        self->rebuild();
}

QCoro::Task<void> DeskEditorScreen::applyTranspose(std::optional<int> value) {
    QPointer<DeskEditorScreen> self(this);
    DeskProject& p = project();
    const int semitones = std::clamp(value.value_or(p.transpose), -kMaxTranspose, kMaxTranspose);
    p.transpose = semitones;
    m_ui.transpose->setText(QString::number(semitones));
    rebuild();
    // Against the engine's key: the slider writes the project while it is dragged.
    const std::shared_ptr<DeskPlayback> audio = engine();
    if (semitones == audio->transpose())
        co_return;
    session().changed();
    QCoro::Task<void> applied = audio->setTranspose(semitones);
    co_await applied;
    if (!self)
        co_return;
    // The guide is rendered from the transposed notes.
    self->refreshGuide();
    if (self->stillShown())
        self->rebuild();
}

void DeskEditorScreen::onSpeedSlider(int position) {
    const double speed = double(position) / kSpeedSteps;
    if (!m_ui.speedSlider->isSliderDown()) {
        // A click on the groove or the wheel: the change and its end at once.
        startDetached(applySpeed(speed));
        return;
    }
    project().speed = speed;
    m_ui.speed->setText(fieldDecimal(speed));
    m_ui.speedValue->setText(tempoLabel(speed));
}

void DeskEditorScreen::onTransposeSlider(int position) {
    if (!m_ui.transposeSlider->isSliderDown()) {
        startDetached(applyTranspose(position));
        return;
    }
    project().transpose = position;
    m_ui.transpose->setText(QString::number(position));
    m_ui.transposeValue->setText(transposeLabel(position));
    // The key column and the row bands name the sounding pitch, so they follow the drag.
    rebuild();
}

// The fields' texts as their Enter reads them; none for a text that is no value. A tempo counts
// only within the bounds commitMeta takes, and to the hundredth: the text file's header holds two
// decimals, and a MIDI file at 60.125 against a header of 60.13 would stretch the part on the
// phone (the reader scales note times by the one tempo over the other).
std::optional<double> DeskEditorScreen::typedBpm() const {
    const std::optional<double> bpm = typedHundredths(m_ui.bpm->text());
    return bpm && *bpm >= kMinBpm && *bpm <= kMaxBpm ? bpm : std::nullopt;
}
std::optional<int> DeskEditorScreen::typedOffset() const {
    return wholeNumber(m_ui.offset->text());
}
std::optional<double> DeskEditorScreen::typedSpeed() const {
    return parseFieldDecimal(m_ui.speed->text());
}
std::optional<int> DeskEditorScreen::typedTranspose() const {
    return wholeNumber(m_ui.transpose->text());
}

} // namespace kiv
