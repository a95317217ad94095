// The inspector bar: what is selected, the syllable field of the one selected note, the length
// and delete buttons, the zoom sliders and the note counts.
#include "core/base/numbers.h"
#include "core/music/notenames.h"
#include "core/music/songchart.h"
#include "core/music/songspace.h"
#include "core/ui/theme.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/document/desknumbers.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskelidedlabel.h"
#include "features/deskeditor/screen/deskfield.h"
#include "features/deskeditor/screen/deskicons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

constexpr int kInspectorHeight = 64;
constexpr int kSyllableFieldWidth = 210;
// The length buttons keep a note between a 32nd and what a MIDI file's delta time can hold.
constexpr std::int64_t kMinLengthTicks = 60;
constexpr std::int64_t kMaxLengthTicks = 4194304;
// Before the grid has been laid out, the view counts as this wide.
constexpr double kUnlaidViewPx = 400;

QToolButton* barButton(DeskGlyph glyph, const QString& tooltip, const QColor& color) {
    auto* button = new DeskIconButton;
    button->setIcon(deskIcon(glyph, color));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(30, 30);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tooltip);
    return button;
}

QLabel* barLabel(const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(12));
    return label;
}

// A text of the bar that changes with the selection and the notes: it is cut with an ellipsis
// when the bar is short of room, so that the window never grows for it.
QLabel* changingBarLabel(const QString& text = {}) {
    auto* label = new DeskElidedLabel(text);
    label->setFont(pixelFont(12));
    return label;
}

QSlider* zoomSlider(int from, int to) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(from, to);
    slider->setFixedWidth(96);
    slider->setFocusPolicy(Qt::NoFocus);
    return slider;
}

// What a typed syllable becomes: the text without the white space the chart trims at its ends,
// or no syllable when nothing is left. So the note holds what the phone will read.
std::optional<QString> typedSyllable(const QString& text) {
    const QString trimmed = trimSongSpace(text);
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Why the chart cannot hold `text` as one note's syllable, or nothing when it can.
//
// A syllable written as the first token of a chart line that begins with "#" makes the line a
// comment to every reader of the chart, the phone included. The chart never opens a later line
// with such a token, but the first note's token opens the first line whatever it is, and a
// syllable may become the first by an edit of the notes; so the field takes no syllable that
// begins with "#" (after the blanks the chart trims).
//
// A blank or a line break inside a syllable (two short words sung on one note, or a pasted line)
// makes the chart's reader take it for two tokens, and every later note would read its
// neighbour's syllable. A blank at either end is trimmed, so one typed after a syllable, on the
// way to the next word, is no refusal; the field is judged by the reader's own split.
std::optional<QString> syllableRefusal(const QString& text) {
    if (trimSongSpace(text).startsWith(u'#'))
        return QStringLiteral("Слог не может начинаться с «#» — телефон примет его за комментарий");
    if (SongRepository::splitsAsAToken(text))
        return QStringLiteral(
            "В слоге не может быть пробела или переноса строки — телефон прочтёт его как два "
            "слога");
    return std::nullopt;
}

// Refuses every edit whose result the chart could not hold, and remembers why, for the word the
// field then shows.
class SyllableValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        m_refusal = syllableRefusal(input);
        return m_refusal ? Invalid : Acceptable;
    }
    QString refusal() const { return m_refusal.value_or(QString()); }

private:
    mutable std::optional<QString> m_refusal;
};

} // namespace

QWidget* DeskEditorScreen::buildInspector() {
    const ColorScheme colors = Theme::of(this).colors;
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, colors.surfaceContainerLow);
    bar->setPalette(palette);
    bar->setFixedHeight(kInspectorHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);

    m_ui.selectionText = changingBarLabel();
    m_ui.selectionText->setFont(pixelFont(12, QFont::DemiBold));
    row->addWidget(m_ui.selectionText);

    m_ui.syllableHint = changingBarLabel(QStringLiteral("Двойной щелчок по ноте (или F2) — вписать слог"));
    m_ui.syllableHint->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_ui.syllableHint);

    m_ui.syllableBox = new QWidget;
    auto* box = new QVBoxLayout(m_ui.syllableBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(1);
    m_ui.syllable = new DeskField(QStringLiteral("Слог этой ноты (F2)"), {}, kSyllableFieldWidth,
                                  DeskField::Commit::onEnter);
    m_ui.syllable->setFixedWidth(kSyllableFieldWidth);
    auto* enterHint = new QLabel(QStringLiteral("Enter — записать и перейти к следующей"));
    enterHint->setFont(pixelFont(10));
    enterHint->setForegroundRole(QPalette::PlaceholderText);
    box->addWidget(m_ui.syllable);
    box->addWidget(enterHint);
    row->addWidget(m_ui.syllableBox);
    // Typing reaches the note at once; Enter records it and moves on, keeping the focus here.
    auto* validator = new SyllableValidator(m_ui.syllable);
    m_ui.syllable->lineEdit()->setValidator(validator);
    connect(m_ui.syllable->lineEdit(), &QLineEdit::inputRejected, this,
            [this, validator] { toast(validator->refusal()); });
    connect(m_ui.syllable, &DeskField::edited, this, &DeskEditorScreen::onSyllableTyped);
    connect(m_ui.syllable, &DeskField::committed, this, &DeskEditorScreen::commitSyllable);

    const QColor iconColor = colors.onSurfaceVariant;
    m_ui.shorter = barButton(DeskGlyph::shorter, QStringLiteral("Короче"), iconColor);
    m_ui.longer = barButton(DeskGlyph::longer, QStringLiteral("Длиннее"), iconColor);
    m_ui.deleteSelected = barButton(DeskGlyph::trash, QStringLiteral("Удалить (Del)"), iconColor);
    row->addWidget(m_ui.shorter);
    row->addWidget(m_ui.longer);
    row->addWidget(m_ui.deleteSelected);
    connect(m_ui.shorter, &QToolButton::clicked, this, [this] { resizeSel(-1); });
    connect(m_ui.longer, &QToolButton::clicked, this, [this] { resizeSel(1); });
    connect(m_ui.deleteSelected, &QToolButton::clicked, this, [this] { deleteSel(); });

    row->addStretch(1);
    row->addWidget(barLabel(QStringLiteral("Масштаб ↔")));
    m_ui.cellWidth = zoomSlider(static_cast<int>(DeskRollGeometry::kMinCellW),
                                static_cast<int>(DeskRollGeometry::kMaxCellW));
    m_ui.cellWidth->setAccessibleName(QStringLiteral("Масштаб по времени"));
    row->addWidget(m_ui.cellWidth);
    row->addWidget(barLabel(QStringLiteral("↕")));
    m_ui.rowHeight = zoomSlider(static_cast<int>(DeskRollGeometry::kMinRowH),
                                static_cast<int>(DeskRollGeometry::kMaxRowH));
    m_ui.rowHeight->setAccessibleName(QStringLiteral("Масштаб по высоте"));
    row->addWidget(m_ui.rowHeight);
    connect(m_ui.cellWidth, &QSlider::valueChanged, this, [this](int cellW) {
        const DeskRollView* roll = m_ui.roll;
        const double width = roll->isLaidOut() ? roll->fieldWidth() : kUnlaidViewPx;
        zoomToCellW(cellW, scrollX() + width / 2);
    });
    connect(m_ui.rowHeight, &QSlider::valueChanged, this, [this](int rowH) { setRowH(rowH); });

    row->addSpacing(6);
    m_ui.noteCount = changingBarLabel();
    m_ui.withoutSyllable = changingBarLabel();
    QPalette amber = m_ui.withoutSyllable->palette();
    amber.setColor(QPalette::WindowText, MeaningColors::amber);
    m_ui.withoutSyllable->setPalette(amber);
    row->addWidget(m_ui.noteCount);
    row->addWidget(m_ui.withoutSyllable);
    return bar;
}

QString DeskEditorScreen::selectionText() const {
    const DeskSelection& selection = m_state.selection;
    if (selection.isEmpty())
        return QStringLiteral("Ничего не выделено");
    if (selection.size() > 1)
        return QStringLiteral("Выделено нот: %1").arg(selection.size());
    const DeskNote& note = *selection.notes().first();
    const int transpose = project().transpose;
    const int midi = desknumbers::clampToInt(note.midi);
    QString text = QStringLiteral("Нота ") + midiName(midi + transpose);
    if (transpose != 0)
        text += QStringLiteral(" (в записи ") + midiName(midi) + QLatin1Char(')');
    text += QStringLiteral(" · такт %1").arg(note.startTick / kTicksPerBar + 1);
    text += QStringLiteral(" · длина ") +
            decimalComma(static_cast<double>(note.durationTicks) / kTicksPerCell, 1) +
            QStringLiteral(" клетки");
    return text;
}

// Sliders are set without their signals: a rebuild after a wheel zoom to 27.6 px must not zoom
// again to the slider's 28.
//
// What the selection hides is hidden before what it shows is shown: Qt lays the bar out at once
// when a part of it is shown, and with the hint shown beside the syllable field and the buttons
// still there, the bar's least width would exceed the window's, which then grows for good.
void DeskEditorScreen::refreshInspector() {
    const int selected = m_state.selection.size();
    const int bare = project().notesWithoutSyllable();
    m_ui.selectionText->setText(selectionText());
    const std::pair<QWidget*, bool> parts[] = {
        {m_ui.syllableHint, selected != 1},  {m_ui.syllableBox, selected == 1},
        {m_ui.shorter, selected > 0},        {m_ui.longer, selected > 0},
        {m_ui.deleteSelected, selected > 0}, {m_ui.withoutSyllable, bare > 0},
    };
    for (const auto& [part, shown] : parts)
        if (!shown)
            part->setVisible(false);
    for (const auto& [part, shown] : parts)
        if (shown)
            part->setVisible(true);
    {
        const QSignalBlocker quiet(m_ui.cellWidth);
        m_ui.cellWidth->setValue(static_cast<int>(std::lround(m_state.cellW)));
    }
    {
        const QSignalBlocker quiet(m_ui.rowHeight);
        m_ui.rowHeight->setValue(static_cast<int>(std::lround(m_state.rowH)));
    }
    m_ui.noteCount->setText(QStringLiteral("нот: %1").arg(project().notes.size()));
    m_ui.withoutSyllable->setText(QStringLiteral("без слога: %1").arg(bare));
}

void DeskEditorScreen::resizeSel(int cells) {
    if (m_state.selection.isEmpty())
        return;
    pushUndo();
    for (const auto& note : m_state.selection.notes())
        note->durationTicks =
            std::clamp(desknumbers::saturatingAdd(note->durationTicks, cells * kTicksPerCell),
                       kMinLengthTicks, kMaxLengthTicks);
    refreshGuide();
    rebuild();
}

// The field shows the syllable of the one selected note, or nothing. It remembers the note and
// its syllable whenever it comes to a note, or finds the note changed by something other than
// typing (an undo, the quick panel): what the note had then is what undoing a committed syllable
// gives back.
void DeskEditorScreen::syncSyllableField() {
    const std::shared_ptr<DeskNote> one =
        m_state.selection.size() == 1 ? m_state.selection.notes().first() : nullptr;
    if (!one) {
        m_state.syllableNote.reset();
        m_state.syllableBefore.reset();
    } else if (one != m_state.syllableNote || typedSyllable(m_ui.syllable->text()) != one->syllable) {
        m_state.syllableNote = one;
        m_state.syllableBefore = one->syllable;
    }
    const QString wanted = one ? one->syllable.value_or(QString()) : QString();
    if (m_ui.syllable->text() == wanted)
        return;
    m_ui.syllable->setText(wanted);
    m_ui.syllable->lineEdit()->end(false); // typing goes on after the syllable
}

// Each keystroke reaches the note; the field keeps what was typed, trailing blanks included.
void DeskEditorScreen::onSyllableTyped() {
    if (m_state.selection.size() != 1)
        return;
    // The field holds such a text only when it came from the note (a hand-edited project): what
    // is typed onto it does not reach the note.
    if (const std::optional<QString> refusal = syllableRefusal(m_ui.syllable->text())) {
        toast(*refusal);
        return;
    }
    m_state.selection.notes().first()->syllable = typedSyllable(m_ui.syllable->text());
    session().changed();
    rebuild();
}

// One undo step gives the note back the syllable it had before the typing began, and nothing
// else; then the next note in time order is selected, so that syllables are typed note by note.
void DeskEditorScreen::commitSyllable(const QString& text) {
    if (m_state.selection.size() != 1)
        return;
    if (const std::optional<QString> refusal = syllableRefusal(text)) {
        toast(*refusal);
        return;
    }
    const std::shared_ptr<DeskNote> note = m_state.selection.notes().first();
    DeskSnapshot before = DeskSnapshot::of(project());
    const qsizetype index = project().notes.indexOf(note);
    if (note == m_state.syllableNote && index >= 0)
        before.notes[index].syllable = m_state.syllableBefore;
    session().record(std::move(before));
    note->syllable = typedSyllable(text);
    // The typing is recorded: a later one starts from the committed syllable.
    m_state.syllableBefore = note->syllable;

    const DeskNotes sorted = project().sortedNotes();
    const qsizetype at = sorted.indexOf(note);
    if (at < 0 || at + 1 >= sorted.size()) {
        syncSyllableField();
        rebuild();
        toast(QStringLiteral("Это последняя нота"));
        return;
    }
    const std::shared_ptr<DeskNote> next = sorted[at + 1];
    m_state.selection.selectOnly(next);
    syncSyllableField();
    rebuild();
    ensureVisible(*next);
}

void DeskEditorScreen::editSyllable() {
    const int selected = m_state.selection.size();
    if (selected == 0) {
        toast(QStringLiteral("Выдели ноту щелчком, потом нажми F2 и впиши слог"));
        return;
    }
    if (selected > 1) {
        toast(QStringLiteral("Слог вписывается в одну ноту, а выделено нот: %1").arg(selected));
        return;
    }
    syncSyllableField();
    refreshInspector(); // the field shows once one note is selected
    QLineEdit* field = m_ui.syllable->lineEdit();
    field->selectAll();
    field->setFocus(Qt::OtherFocusReason);
}

} // namespace kiv
