// The read-outs above the note field: the app bar, the status bar, the syllable banner, the
// lyrics view and the hint row of the panels.
#include "core/base/numbers.h"
#include "core/music/notenames.h"
#include "core/scoring/singcue.h"
#include "core/settings/appsettings.h"
#include "core/ui/navigator.h"
#include "core/ui/numbertexts.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/songscreen.h"
#include "songscreenparts.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kiv::songscreen {

namespace {

// Pixel gap between the chord label and the goal text in the harmony banner; it is counted into
// the goal's width only when there is a goal.
constexpr int kChordGoalGap = 14;
// The syllable banner and the harmony banner share this fixed height.
constexpr int kBannerHeight = 46;
constexpr int kAppBarHeight = 56;

// The label is created without a parent and is owned by whatever layout it is added to; plain-text
// format makes any markup in a song title show literally.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Returns early when the colour is already set, so a refresh that runs again and again does not
// replace the palette each time.
void setLabelColor(QLabel* label, const QColor& color) {
    if (label->palette().color(QPalette::WindowText) == color)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Icon, tooltip and accessible name are set together so a screen reader reads the same words the
// tooltip shows.
void setButtonIcon(QAbstractButton* button, PracticeGlyph glyph, const QString& toolTip) {
    button->setIcon(practiceIcon(glyph));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
}

// `text` on at most `lines` lines of `width`, the last one cut with an ellipsis.
QString wrapped(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    // A width of zero or less means the widget has not been laid out yet, so the text comes back
    // unwrapped.
    if (width <= 0)
        return text;
    QStringList out;
    QString rest = text;
    // Each pass emits one line; the loop stops when the text runs out or the line budget is used
    // up.
    while (!rest.isEmpty() && out.size() < lines) {
        // On the last allowed line, or when the rest already fits, the rest goes out elided
        // (unchanged if it fits) and wrapping ends.
        if (out.size() == lines - 1 || metrics.horizontalAdvance(rest) <= width) {
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // The longest run of words that fits; a single word that does not is cut where it must be.
        qsizetype cut = rest.size();
        // The cut jumps back to the previous space; with no space before it (or only one at index
        // 0), it moves back one character at a time. For "aaa bbb ccc" with room for 7 characters,
        // cut goes from 11 to the space at 7, and "aaa bbb" fits.
        while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > width) {
            const qsizetype space = rest.lastIndexOf(QLatin1Char(' '), cut - 1);
            cut = space > 0 ? space : cut - 1;
        }
        // Forces at least one character per line so the loop always advances, even when not one
        // character fits.
        if (cut <= 0)
            cut = 1;
        out << rest.left(cut);
        // Trimming drops the space at the break, so the next line does not start with a blank.
        rest = rest.mid(cut).trimmed();
    }
    return out.join(QLatin1Char('\n'));
}

// The title that wraps to at most two lines, cut with an ellipsis.
class TwoLineTitle : public QLabel {
public:
    // An Ignored horizontal policy stops the label from asking for the full title width, so the
    // layout gives it the room that is left and resizeEvent rewraps to that.
    explicit TwoLineTitle(QString text) : m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setFont(pixelFont(18, QFont::Bold));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(m_full);
    }
    // The unwrapped title; text() holds the wrapped and elided form instead.
    const QString& full() const { return m_full; }

protected:
    // Rewraps from the stored full title on every resize, so widening the bar brings back text
    // that was cut earlier.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(wrapped(m_full, fontMetrics(), width(), 2));
    }

private:
    QString m_full;
};

// The app bar's 40 px round buttons; the tooltip also serves as the accessible name.
RoundIconButton* actionButton(PracticeGlyph glyph, const QString& toolTip) {
    auto* button = new RoundIconButton(practiceIcon(glyph), toolTip, 40);
    button->setAccessibleName(toolTip);
    return button;
}

} // namespace

// With no live pitch the reading is a dimmed dash. Otherwise the display pitch is named when
// present, or else the live pitch, after rounding with the bounds 0 and 127 (e.g. 60.4 gives note
// 60). The name is green when on pitch and coral when not.
std::pair<QString, QColor> youReading(const std::optional<double>& livePitch,
                                      const std::optional<double>& displayPitch, bool onPitch) {
    if (!livePitch)
        return {QStringLiteral("—"), white(0.38)};
    const double shown = displayPitch ? *displayPitch : *livePitch;
    const QString name = midiName(int(roundToInt(shown, 0, 127)));
    return {name, onPitch ? MeaningColors::green : MeaningColors::coral};
}

// --- Hint ----------------------------------------------------------------------------------------

Hint::Hint(PracticeGlyph icon, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* glyph = new QLabel;
    glyph->setPixmap(practiceIcon(icon, white(0.54)).pixmap(20, 20));
    // Top alignment keeps the icon beside the first line when the text wraps onto several.
    glyph->setAlignment(Qt::AlignTop);
    row->addWidget(glyph);
    m_text = textLabel(text, 13, QFont::Normal, white(0.70));
    m_text->setWordWrap(true);
    // A stretch of 1 gives the text all the width the icon leaves.
    row->addWidget(m_text, 1);
}

QString Hint::text() const {
    return m_text->text();
}

void Hint::setText(const QString& text) {
    m_text->setText(text);
}

// --- App bar -------------------------------------------------------------------------------------

AppBar::AppBar(SongScreen& screen) : m_screen(screen) {
    setFixedHeight(kAppBarHeight);
    const SongScreenFields& fields = screen.fields();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    auto* back = actionButton(PracticeGlyph::back, QStringLiteral("Назад"));
    m_back = back;
    // The back button pops only when this screen is the navigator's top; a click while another
    // screen is on top does nothing.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(&m_screen); navigator && navigator->top() == &m_screen)
            navigator->pop();
    });
    row->addWidget(back);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    // A trial run's subtitle takes precedence over the lesson slot's label; with neither, there is
    // no subtitle.
    std::optional<QString> subtitle;
    if (fields.trial)
        subtitle = QStringLiteral("Пробный заход — в статистику не попадает");
    else if (fields.lessonSlot)
        subtitle = fields.lessonSlot->label();
    // With a subtitle, the title is one line that can shrink; without one, a TwoLineTitle uses the
    // height of both lines.
    if (subtitle) {
        m_title = plainLabel(fields.title, pixelFont(17, QFont::Bold), white(0.95));
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_subtitle = plainLabel(*subtitle, pixelFont(12, QFont::Normal), white(0.54));
        m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titles->addWidget(m_title);
        titles->addWidget(m_subtitle);
    } else {
        auto* title = new TwoLineTitle(fields.title);
        QPalette palette = title->palette();
        palette.setColor(QPalette::WindowText, white(0.95));
        title->setPalette(palette);
        m_title = title;
        titles->addWidget(m_title);
    }
    titles->setAlignment(Qt::AlignVCenter);
    row->addLayout(titles, 1);

    // A stored run keeps the settings it was sung with.
    if (!fields.lessonSlot && !fields.replay) {
        m_settings = actionButton(PracticeGlyph::tune, QStringLiteral("Темп, тональность, сложность"));
        connect(m_settings, &QAbstractButton::clicked, this, [this] {
            // The returned task is kept in a local and dropped when the lambda ends; nothing here
            // waits for its result.
            QCoro::Task<void> flow = m_screen.openSettings();
            Q_UNUSED(flow);
        });
        row->addWidget(m_settings);
    } else if (fields.lessonSlot) {
        m_voiceShift = actionButton(PracticeGlyph::tune, QStringLiteral("Подстроить под голос"));
        connect(m_voiceShift, &QAbstractButton::clicked, this, [this] {
            QCoro::Task<void> flow = m_screen.openVoiceShift();
            Q_UNUSED(flow);
        });
        row->addWidget(m_voiceShift);
    }
    // The lyrics button is always created; refresh hides it when the screen has no lyrics to show.
    m_lyrics = actionButton(PracticeGlyph::lyrics, QStringLiteral("Показать текст"));
    connect(m_lyrics, &QAbstractButton::clicked, this, [this] { m_screen.toggleLyrics(); });
    row->addWidget(m_lyrics);
    m_stop = actionButton(PracticeGlyph::stop, QStringLiteral("Закончить заход"));
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        // The task from stopEarly is not awaited; the bar only starts it.
        QCoro::Task<void> stopping = m_screen.engine().stopEarly();
        Q_UNUSED(stopping);
    });
    row->addWidget(m_stop);
}

void AppBar::refresh() {
    m_lyrics->setVisible(m_screen.lyricsToShow().has_value());
    const bool shown = m_screen.showLyrics();
    // The icon and tooltip are replaced only when the lyrics mode differs from the last one
    // recorded, or when the button has no tooltip at all.
    if (shown != m_lyricsShown || m_lyrics->toolTip().isEmpty()) {
        m_lyricsShown = shown;
        // While lyrics are shown, the button offers the way back to the notes.
        if (shown)
            setButtonIcon(m_lyrics, PracticeGlyph::piano, QStringLiteral("Показать ноты"));
        else
            setButtonIcon(m_lyrics, PracticeGlyph::lyrics, QStringLiteral("Показать текст"));
    }
    // Stopping early is offered only during the playing phase.
    m_stop->setVisible(m_screen.engine().phase() == PracticePhase::playing);
}

QString AppBar::titleText() const {
    // A TwoLineTitle reports the full title, not the wrapped text it currently shows.
    if (auto* two = dynamic_cast<const TwoLineTitle*>(m_title))
        return two->full();
    return m_title->text();
}

QString AppBar::subtitleText() const {
    // Without a subtitle m_subtitle stays null, so the result is an empty string.
    return m_subtitle ? m_subtitle->text() : QString();
}

// --- Status bar ----------------------------------------------------------------------------------

StatusBar::StatusBar(SongScreen& screen) : m_screen(screen) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    // Each readout is a column with a caption over its value, and every column gets an equal share
    // of the row. A widget passed as beside sits to the right of the value, with stretches on both
    // sides centring the pair.
    const auto readout = [row](const QString& caption, QLabel* value, QWidget* beside = nullptr) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(plainLabel(caption, pixelFont(11, QFont::Medium), white(0.54)), 0,
                          Qt::AlignHCenter);
        if (beside) {
            auto* line = new QHBoxLayout;
            line->setSpacing(4);
            line->addStretch();
            line->addWidget(value);
            line->addWidget(beside);
            line->addStretch();
            column->addLayout(line);
        } else {
            column->addWidget(value, 0, Qt::AlignHCenter);
        }
        row->addLayout(column, 1);
    };
    const QFont valueFont = pixelFont(18, QFont::Bold);
    m_target = plainLabel(QStringLiteral("—"), valueFont, white(1));
    // Starts dimmed, the same colour youReading gives when there is no live pitch.
    m_you = plainLabel(QStringLiteral("—"), valueFont, white(0.38));
    m_tempo = plainLabel(QString(), valueFont, white(0.70));
    m_level = plainLabel(QString(), valueFont, white(0.70));
    m_badge = new QLabel;
    // The badge is always built; refresh shows it only when the screen reports the octave badge.
    m_badge->setPixmap(practiceIcon(PracticeGlyph::unfold, MeaningColors::amber).pixmap(16, 16));
    m_badge->setToolTip(QStringLiteral("Октава не важна — включено «Игнорировать октаву»"));
    readout(QStringLiteral("Цель"), m_target);
    readout(QStringLiteral("Ты"), m_you);
    readout(QStringLiteral("Темп"), m_tempo);
    readout(QStringLiteral("Сложность"), m_level, m_badge);
    // Keeps the colour last given to m_you, so youColor() can report it without reading the
    // palette.
    m_youColor = white(0.38);
}

void StatusBar::refresh() {
    const PracticeController& engine = m_screen.engine();
    const NoteEvent* target = engine.targetNote();
    // A dash stands in when the engine has no target note.
    m_target->setText(target ? midiName(target->midi) : QStringLiteral("—"));
    const auto [you, color] = youReading(engine.livePitch(), engine.displayPitch(), engine.onPitch());
    m_you->setText(you);
    m_youColor = color;
    // Goes through setLabelColor, which skips the palette change when the colour has not moved.
    setLabelColor(m_you, color);
    m_tempo->setText(tempoLabel(m_screen.fields().speed));
    m_level->setText(m_screen.fields().difficulty.name);
    m_badge->setVisible(m_screen.octaveBadge());
}

QString StatusBar::targetText() const {
    return m_target->text();
}
QString StatusBar::youText() const {
    return m_you->text();
}
QColor StatusBar::youColor() const {
    return m_youColor;
}
QString StatusBar::tempoText() const {
    return m_tempo->text();
}
QString StatusBar::levelText() const {
    return m_level->text();
}
bool StatusBar::octaveBadgeShown() const {
    // isHidden reports the badge's own flag, which holds even while the bar itself is not on
    // screen; isVisible would also depend on the parents.
    return !m_badge->isHidden();
}

// --- Syllable banner -----------------------------------------------------------------------------

SyllableBanner::SyllableBanner(SongScreen& screen) : m_screen(screen) {
    setFixedHeight(kBannerHeight);
    // The banner has no child label; paintEvent draws the text with this font.
    setFont(pixelFont(26, QFont::ExtraBold));
}

void SyllableBanner::refresh() {
    const PracticeController& engine = m_screen.engine();
    const SongScreenFields& fields = m_screen.fields();
    // k scales the 0.4 s look-ahead by tempoScale over speed, falling back to 1 when speed is not
    // positive. With tempoScale 1 and speed 0.5, k is 2 and the window is 0.8 s.
    const double k = fields.speed > 0 ? fields.tempoScale / fields.speed : 1.0;
    const double s = engine.speed() > 0 ? engine.speed() : 1.0;
    // The note offset is divided by the engine speed before it is taken from the position. With
    // position 10 s, offset 0.3 s and speed 0.5, chartTime is 9.4 s.
    const double chartTime = engine.position() - engine.noteOffsetSec() / s;
    const std::optional<SingCue> cue = singCueAt(engine.notes(), chartTime, 0.4 * k);
    QString text;
    QColor color;
    // An upcoming cue is shown dimmed as the next syllable, and a current one in gold. With no
    // cue, the text stays empty and paintEvent draws nothing.
    if (cue && cue->upcoming) {
        text = QStringLiteral("Дальше:  ") + cue->text;
        color = white(0.54);
    } else if (cue) {
        text = QStringLiteral("Пой:  ") + cue->text;
        color = MeaningColors::gold;
    }
    // Repaints only when the text or colour changed since the last refresh.
    if (text != m_text || color != m_color) {
        m_text = text;
        m_color = color;
        update();
    }
}

void SyllableBanner::paintEvent(QPaintEvent*) {
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(m_color);
    painter.setFont(font());
    // 16 px side margins; the text is elided on the right so it stays on one line.
    const QRect box = rect().adjusted(16, 0, -16, 0);
    painter.drawText(box, Qt::AlignCenter, fontMetrics().elidedText(m_text, Qt::ElideRight, box.width()));
}

// --- Harmony banner ------------------------------------------------------------------------------

HarmonyBanner::HarmonyBanner(SongScreen& screen) : m_screen(screen) {
    setFixedHeight(kBannerHeight);
}

void HarmonyBanner::refresh() {
    const PracticeController& engine = m_screen.engine();
    const ChordWindow* window = engine.chordWindow();
    const std::optional<HarmonyTask>& task = m_screen.fields().harmony;
    // The chord label needs a chord window; the goal needs both a window and a harmony task.
    const QString chord = window ? window->label : QString();
    const QString goal = window && task ? cycleGoalBanner(task->goalForWindow(window->index)) : QString();
    // As in the syllable banner, a repaint is requested only on change.
    if (chord != m_chord || goal != m_goal) {
        m_chord = chord;
        m_goal = goal;
        update();
    }
}

void HarmonyBanner::paintEvent(QPaintEvent*) {
    if (m_chord.isEmpty() && m_goal.isEmpty())
        return;
    QPainter painter(this);
    const QFont chordFont = pixelFont(24, QFont::ExtraBold);
    const QFont goalFont = pixelFont(16, QFont::DemiBold);
    const QFontMetrics chordMetrics(chordFont);
    const QFontMetrics goalMetrics(goalFont);
    const int chordWidth = chordMetrics.horizontalAdvance(m_chord);
    // The goal's width includes the gap before it, so an empty goal adds no space.
    const int goalWidth = m_goal.isEmpty() ? 0 : kChordGoalGap + goalMetrics.horizontalAdvance(m_goal);
    // Centres chord and goal as one group. With width 400, a 100 px chord and a goal of 14 + 86, x
    // starts at 100.
    int x = (width() - chordWidth - goalWidth) / 2;
    painter.setFont(chordFont);
    painter.setPen(MeaningColors::noteBlue);
    painter.drawText(QRect(x, 0, chordWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, m_chord);
    if (m_goal.isEmpty())
        return;
    x += chordWidth + kChordGoalGap;
    painter.setFont(goalFont);
    painter.setPen(MeaningColors::gold);
    // The rectangle's width takes the gap back out, leaving just the goal text's own advance.
    painter.drawText(QRect(x, 0, goalWidth - kChordGoalGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_goal);
}

// --- Lyrics view ---------------------------------------------------------------------------------

LyricsView::LyricsView(PracticeController& engine, QString songId, QString lyrics, bool editable,
                       AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_engine(&engine), m_songId(std::move(songId)), m_text(std::move(lyrics)),
      m_editable(editable), m_settings(settings) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    m_pane = new QScrollArea;
    m_pane->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the page follow the viewport width, so the word-wrapped label wraps
    // to the pane; horizontal scrolling is switched off.
    m_pane->setWidgetResizable(true);
    m_pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* pageColumn = new QVBoxLayout(page);
    // The margin at the bottom lets the last lines reach the middle of the pane.
    pageColumn->setContentsMargins(20, 16, 56, 220);
    m_reading = new QLabel;
    m_reading->setWordWrap(true);
    // Rich text is needed for the styled div that showMode wraps the lyrics in.
    m_reading->setTextFormat(Qt::RichText);
    m_reading->setFont(pixelFont(22, QFont::Normal));
    m_reading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = m_reading->palette();
    palette.setColor(QPalette::WindowText, white(1));
    m_reading->setPalette(palette);
    pageColumn->addWidget(m_reading);
    // The stretch under the label keeps it at the top of the page when the lyrics are short.
    pageColumn->addStretch();
    m_pane->setWidget(page);
    // Neither the page nor the viewport fills its background, so whatever lies behind the view
    // shows through.
    page->setAutoFillBackground(false);
    m_pane->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_pane);

    // The editor shares the layout with the pane; showMode makes exactly one of the two visible.
    m_editor = new QPlainTextEdit;
    m_editor->setFont(pixelFont(20, QFont::Normal));
    m_editor->setPlaceholderText(QStringLiteral("Текст песни…"));
    m_editor->setAccessibleName(QStringLiteral("Текст песни"));
    m_editor->setPlainText(m_text);
    m_editor->setFrameShape(QFrame::NoFrame);
    stack->addWidget(m_editor);

    // Any scroll the singer makes (wheel, keys, the bar) is an action of the bar; the view's own
    // jumps set the value and are none.
    connect(m_pane->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        // SliderNoAction is excluded, so only real user actions turn following off.
        if (action != QAbstractSlider::SliderNoAction)
            setFollow(false);
    });

    // The buttons are children of the view but not in its layout; placeButtons positions them over
    // the pane.
    m_followButton = new RoundIconButton(practiceIcon(PracticeGlyph::sync), QString(), 36, this);
    connect(m_followButton, &QAbstractButton::clicked, this, [this] { setFollow(!m_follow); });
    m_editButton = new RoundIconButton(practiceIcon(PracticeGlyph::edit),
                                       QStringLiteral("Редактировать текст"), 36, this);
    connect(m_editButton, &QAbstractButton::clicked, this, &LyricsView::startEditing);
    m_saveButton =
        new RoundIconButton(practiceIcon(PracticeGlyph::check), QStringLiteral("Сохранить текст"), 36, this);
    connect(m_saveButton, &QAbstractButton::clicked, this, &LyricsView::saveEdits);

    // Every engine change runs onTick, which scrolls the pane while following.
    connect(&engine, &PracticeController::changed, this, &LyricsView::onTick);
    // setFollow sets the follow button's icon and tooltip first; showMode then sets visibility and
    // positions the buttons.
    setFollow(true);
    showMode();
}

LyricsView::~LyricsView() = default;

// Only the flag and the button change here; the pane moves on the next onTick.
void LyricsView::setFollow(bool follow) {
    m_follow = follow;
    m_followButton->setIcon(practiceIcon(follow ? PracticeGlyph::sync : PracticeGlyph::syncOff));
    const QString tip =
        follow ? QStringLiteral("Автопрокрутка включена") : QStringLiteral("Автопрокрутка выключена");
    m_followButton->setToolTip(tip);
    m_followButton->setAccessibleName(tip);
}

void LyricsView::startEditing() {
    // A view made without edit rights (a trial run) ignores the request.
    if (!m_editable)
        return;
    m_editing = true;
    showMode();
}

void LyricsView::saveEdits() {
    const QString text = m_editor->toPlainText();
    // The text is stored under the song's id before it becomes the view's own text, so the reading
    // pane shows the saved version.
    m_settings.setLyrics(m_songId, text);
    m_text = text;
    m_editing = false;
    showMode();
}

void LyricsView::showMode() {
    // Rich text for the line height; "pre-wrap" keeps the lyrics' own line breaks, indents and
    // runs of spaces, which HTML would fold into one space.
    m_reading->setText(QStringLiteral("<div style=\"line-height:170%; white-space:pre-wrap\">") +
                       m_text.toHtmlEscaped() + QStringLiteral("</div>"));
    // Edit mode shows the editor and save button. Reading mode shows the pane and follow button,
    // plus the edit button when editing is allowed.
    m_pane->setVisible(!m_editing);
    m_editor->setVisible(m_editing);
    m_followButton->setVisible(!m_editing);
    m_editButton->setVisible(!m_editing && m_editable);
    m_saveButton->setVisible(m_editing);
    if (m_editing) {
        // The editor is reloaded from m_text each time editing starts. The 160% line height is
        // then merged into every block of the document.
        m_editor->setPlainText(m_text);
        QTextCursor cursor(m_editor->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(160, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(format);
    }
    // Placement comes after the visibility changes because placeButtons skips hidden buttons.
    placeButtons();
}

void LyricsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButtons();
}

// The buttons sit at the top right, over the pane.
void LyricsView::placeButtons() {
    // Buttons are laid out right to left from 8 px inside the right edge, with 6 px between them.
    // At width 300 with 36 px hints and save hidden, edit lands at x 256 and follow at 214.
    int x = width() - 8;
    for (QAbstractButton* button : {m_saveButton, m_editButton, m_followButton}) {
        if (button->isHidden())
            continue;
        x -= button->sizeHint().width();
        button->setGeometry(x, 8, button->sizeHint().width(), button->sizeHint().height());
        // Raising keeps the buttons above the pane and editor that share the view.
        button->raise();
        x -= 6;
    }
}

void LyricsView::onTick() {
    // Nothing scrolls while editing, when following is off, or when the pane is absent or hidden.
    if (m_editing || !m_follow || !m_engine || !m_pane->widget() || !m_pane->isVisible())
        return;
    const PracticeController& engine = *m_engine;
    if (engine.phase() != PracticePhase::playing)
        return;
    const double total = engine.totalSec();
    // Written as a negation so that a NaN total also returns.
    if (!(total > 0))
        return;
    QScrollBar* bar = m_pane->verticalScrollBar();
    // The pane scrolls in proportion to run progress. With total 200 s and position 50 s, share is
    // 0.25, so a maximum of 800 gives 200. setValue does not fire actionTriggered, so following
    // stays on.
    const double share = std::clamp(engine.position() / total, 0.0, 1.0);
    bar->setValue(int(std::lround(bar->maximum() * share)));
}

} // namespace kiv::songscreen
