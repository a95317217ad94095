// The bottom panel of the practice screen, by the engine's phase: the waiting hint, the ready
// panel (backing, volumes, octave switch, note offset, start), the controls while singing and
// the end hint.
#include "core/base/tasks.h"
#include "core/settings/appsettings.h"
#include "core/ui/filedialogs.h"
#include "core/ui/glyphicon.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "core/ui/wraprow.h"
#include "features/replay/replaystore.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/shiftrow.h"
#include "features/song/screen/songscreen.h"
#include "songscreenparts.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kiv::songscreen {

namespace {

constexpr QRgb kErrorOrange = 0xFFFFA726;
// The panel's margins: 16 px at the sides, 18 px above and below (the 36 px of the ready
// panel's limit).
constexpr int kSideMargin = 16;
constexpr int kVerticalMargin = 18;
// The ready panel takes what the field (120 px), the seek bar (48 px) and the margins leave.
constexpr int kReadyReserve = 204;
constexpr int kReadyMinimum = 120;
constexpr int kStartGap = 12;

// Compares against the widget's own hidden flag, which ignores its ancestors, so it also works
// while the panel itself is hidden. It calls setVisible only on a real change, so the frequent
// refreshes cause no redundant show or hide events and no layout invalidation.
void setShown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown)
        widget->setVisible(shown);
}

// The spinner of a loading backing: three quarters of a ring, one turn a second in twelve steps.
constexpr int kSpinnerSteps = 12;
// Integer division gives 83 333 µs a step, so twelve steps take 999 996 µs rather than a full
// second.
constexpr std::chrono::microseconds kSpinnerStep{1'000'000 / kSpinnerSteps};
// 16 px across in the button's 18 px icon, whose grid is 24 units; the pen is 2 units wide.
constexpr double kSpinnerInset = (24 - 24.0 * 16 / 18) / 2 + 1;

// The step runs from 0 to 11, and each step moves the arc's start by 30°. For example, step 3
// starts at −1440 sixteenths (−90°, six o'clock) and sweeps 270° counter-clockwise from there.
QIcon spinnerIcon(int step) {
    return glyphIcon(
        [step](QPainter& painter) {
            // A square ring inset by kSpinnerInset on every side of the 24-unit grid, which is
            // about 2.33 units: the 19.33-unit centre line plus the 2-unit pen reach about 21.33
            // units, which is 16 of the icon's 18 px.
            const QRectF ring(kSpinnerInset, kSpinnerInset, 24 - 2 * kSpinnerInset, 24 - 2 * kSpinnerInset);
            // Qt counts sixteenths of a degree counter-clockwise: a falling start turns it clockwise.
            painter.drawArc(ring, -step * (360 / kSpinnerSteps) * 16, 270 * 16);
        },
        QColor(255, 255, 255, 222)); // the white of the practice icons beside it
}

// Creates a bare page with a margin-free column of 10 px spacing and hands that column back
// through `column`. The widget has no parent until the caller adds it to a layout.
QWidget* page(QVBoxLayout*& column) {
    auto* widget = new QWidget;
    column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    return widget;
}

// The ready panel's scrolling column: as high as its content asks, within what it is given.
class ContentScroll : public QScrollArea {
public:
    // Reports the content's height at the viewport's current width, so wrapped text asks for just
    // the room it needs. It adds the frame twice, for the top and bottom edges.
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        if (QWidget* content = widget()) {
            // Before the first layout the viewport is 0 px wide, so the content's own preferred
            // width stands in for it.
            const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
            const int height =
                content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
            hint.setHeight(height + 2 * frameWidth());
        }
        return hint;
    }
    // A zero minimum lets the ready page squeeze the scroll area below its content, which then
    // scrolls instead of pushing out the start button.
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    // A change of height alone leaves heightForWidth unchanged, so the hint is recomputed only
    // when the width changes.
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // The content's height follows its width (wrapped hints): ask again for the room.
        if (event->size().width() != event->oldSize().width())
            updateGeometry();
    }
};

// The ready panel: the scrolling column over the start button, no higher than its limit.
class ReadyPage : public QWidget {
public:
    // The height cap set by BottomPanel::setAreaHeight. It starts at the 120 px floor.
    int limit = kReadyMinimum;

    // Keeps the natural width but never asks for more height than the limit.
    QSize sizeHint() const override {
        const QSize hint = QWidget::sizeHint();
        return QSize(hint.width(), std::min(hint.height(), limit));
    }
};

} // namespace

// Fixed size policy, so the switch stays at its 44×26 sizeHint in any layout.
SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Flipped during a run, it leaves the keys with the screen, whose Space pauses the run.
    setFocusPolicy(Qt::TabFocus);
}

// With the 44×26 size hint, the track spans x 1–43 and y 3–23, so the knob is 14 px. It sits at x
// = 4 when off and at x = 43 − 3 − 14 = 26 when on.
void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    const QColor on = Theme::of(this).colors.primary;
    painter.setPen(isChecked() ? Qt::NoPen : QPen(white(0.38), 1.5));
    painter.setBrush(isChecked() ? on : white(0.06));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The focus ring is the track grown by 1 px horizontally and 2 px vertically, drawn in the
    // primary colour outside the fill.
    if (hasFocus()) {
        // Reached by Tab: the ring says that Space would flip it.
        const QRectF ring = track.adjusted(-1, -2, 1, 2);
        painter.setPen(QPen(on, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    const double knob = track.height() - 6;
    const double x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::of(this).colors.onPrimary : white(0.60));
    painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

// --- Octave switch -------------------------------------------------------------------------------

OctaveSwitch::OctaveSwitch(SongScreen& screen) : m_screen(screen) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(practiceIcon(PracticeGlyph::unfold, white(0.70)).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(QStringLiteral("Игнорировать октаву"), 14, QFont::DemiBold, white(0.92)));
    m_subtitle = textLabel(QString(), 12, QFont::Normal, white(0.54));
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_toggle = new SwitchButton;
    m_toggle->setAccessibleName(QStringLiteral("Игнорировать октаву"));
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    // Writes the setting only when it differs. refresh sets the check state under a signal
    // blocker, so its syncing never comes back here as a write.
    connect(m_toggle, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_screen.settings().forceIgnoreOctave())
            m_screen.settings().setForceIgnoreOctave(on);
    });
    // Syncs the switch and the subtitle with the current setting and difficulty once at
    // construction.
    refresh();
}

void OctaveSwitch::refresh() {
    const bool on = m_screen.settings().forceIgnoreOctave();
    if (m_toggle->isChecked() != on) {
        // Blocks toggled while syncing from the setting, so the lambda in the constructor does not
        // fire.
        const QSignalBlocker quiet(m_toggle);
        m_toggle->setChecked(on);
    }
    // The subtitle depends on whether the current difficulty already ignores octaves; in that case
    // it names that difficulty.
    const Difficulty& level = m_screen.fields().difficulty;
    m_subtitle->setText(
        level.ignoresOctave
            ? QStringLiteral("При сложности «") + level.name + QStringLiteral("» октава и так не важна")
            : QStringLiteral("Нота засчитывается в любой октаве — как в настройках телефона"));
}

QString OctaveSwitch::subtitle() const {
    return m_subtitle->text();
}

// --- Backing controls ----------------------------------------------------------------------------

BackingControls::BackingControls(SongScreen& screen) : m_screen(screen) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    m_pick = new ThemedButton(QStringLiteral("Выбрать минус"), ButtonLook::outlined);
    m_pick->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The picker is a coroutine started detached; the click handler returns immediately while the
    // file dialog is open.
    connect(m_pick, &QAbstractButton::clicked, this, [this] { startDetached(pickBacking()); });
    top->addWidget(m_pick, 1);
    auto* remove =
        new RoundIconButton(practiceIcon(PracticeGlyph::close), QStringLiteral("Убрать минус"), 36);
    remove->setAccessibleName(remove->toolTip());
    m_remove = remove;
    connect(m_remove, &QAbstractButton::clicked, this,
            [this] { startDetached(m_screen.engine().clearBacking()); });
    top->addWidget(m_remove);
    column->addLayout(top);

    m_chipsBox = new QWidget;
    auto* chipsColumn = new QVBoxLayout(m_chipsBox);
    chipsColumn->setContentsMargins(0, 0, 0, 0);
    chipsColumn->setSpacing(6);
    chipsColumn->addWidget(
        textLabel(QStringLiteral("Подключить из файлов песни:"), 12, QFont::Normal, white(0.70)));
    m_chips = new WrapRow(6);
    chipsColumn->addLayout(m_chips);
    column->addWidget(m_chipsBox);

    m_uncached =
        new Hint(PracticeGlyph::info, QStringLiteral("Минус не удалось подготовить: после перемотки он может "
                                                     "немного расходиться с гидом."));
    column->addWidget(m_uncached);

    PracticeController& engine = screen.engine();
    // Each slider change is sent straight to the engine. refresh later reads the engine's value
    // back.
    m_backingVolume = new VolumeRow(QStringLiteral("Минус"), engine.backingVolume(), [this](double v) {
        startDetached(m_screen.engine().setBackingVolume(v));
    });
    column->addWidget(m_backingVolume);
    m_guideVolume = new VolumeRow(QStringLiteral("Гид"), engine.guideVolume(),
                                  [this](double v) { startDetached(m_screen.engine().setGuideVolume(v)); });
    column->addWidget(m_guideVolume);
}

// The pick button shows one of three labels. While loading it shows the backing's name or a
// preparing text. Once loaded it shows the name or a "selected" text. Otherwise it shows the pick
// text.
void BackingControls::refresh() {
    const PracticeController& engine = m_screen.engine();
    const bool loading = engine.backingLoading();
    const bool loaded = engine.backingPath().has_value();
    QString label;
    if (loading)
        label = engine.backingName().value_or(QStringLiteral("Готовлю минус…"));
    else if (loaded)
        label = engine.backingName().value_or(QStringLiteral("Минус выбран"));
    else
        label = QStringLiteral("Выбрать минус");
    if (m_pick->text() != label)
        m_pick->setText(label);
    // The icon state is 1 while loading and 0 otherwise. m_iconState starts at −1, so the first
    // refresh always sets an icon and the spinner is only rebuilt when loading starts or stops.
    const int iconState = loading ? 1 : 0;
    if (iconState != m_iconState) {
        m_iconState = iconState;
        m_spinnerStep = 0;
        m_pick->setIcon(loading ? spinnerIcon(0) : practiceIcon(PracticeGlyph::musicLibrary));
        // Destroys any previous spinner timer before a new one may be created, so at most one
        // timer drives the icon.
        m_spinner.reset();
        if (loading)
            m_spinner = m_screen.services().clock->startTimer(kSpinnerStep, TimerMode::repeating, [this] {
                m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSteps;
                m_pick->setIcon(spinnerIcon(m_spinnerStep));
            });
    }
    m_pick->setEnabled(!loading);
    setShown(m_remove, loaded && !loading);
    // Chips are rebuilt only when the screen's list of found backing files differs from the list
    // they were built from.
    if (m_chipFiles != m_screen.foundBackings())
        rebuildChips();
    setShown(m_chipsBox, !m_chipFiles.isEmpty() && !loading);
    setShown(m_uncached, loaded && !loading && !engine.backingCached());
    setShown(m_backingVolume, loaded);
    // Skips differences of 1e-9 or less and never moves a slider while the user holds it, so a
    // drag is not overwritten mid-move.
    if (std::abs(m_backingVolume->volume() - engine.backingVolume()) > 1e-9 &&
        !m_backingVolume->slider()->isSliderDown())
        m_backingVolume->setVolume(engine.backingVolume());
    if (std::abs(m_guideVolume->volume() - engine.guideVolume()) > 1e-9 &&
        !m_guideVolume->slider()->isSliderDown())
        m_guideVolume->setVolume(engine.guideVolume());
}

// Empties the wrap row with takeAt(0) until it returns null, deleting each chip widget and its
// layout item. It then builds one choice chip per file found.
void BackingControls::rebuildChips() {
    while (QLayoutItem* item = m_chips->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Keeps a copy of the list for refresh to compare against.
    m_chipFiles = m_screen.foundBackings();
    for (const QString& file : m_chipFiles) {
        const QString name = QFileInfo(file).fileName();
        auto* chip = new Chip(name, Chip::Kind::choice);
        // Each chip captures its own path and file name by value, so later rebuilds do not change
        // what an old click would load.
        connect(chip, &QAbstractButton::clicked, this,
                [this, file, name] { startDetached(m_screen.engine().setBacking(file, name)); });
        m_chips->addWidget(chip);
    }
}

QCoro::Task<void> BackingControls::pickBacking() {
    // The dialog suspends this coroutine, and the widget may be destroyed meanwhile. After the
    // await, members are reached only through this guard.
    QPointer<BackingControls> self(this);
    FileDialogs* dialogs = m_screen.services().fileDialogs;
    // Without a dialog service the pick does nothing.
    if (!dialogs)
        co_return;
    const QStringList extensions{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"),
                                 QStringLiteral("aac"), QStringLiteral("ogg"), QStringLiteral("flac")};
    QCoro::Task<std::optional<PickedFile>> picking =
        dialogs->openFile(QStringLiteral("Выбрать минус"), extensions, FileContents::pathOnly, QString());
    const std::optional<PickedFile> picked = co_await picking;
    // Stops if the widget is gone, the dialog was cancelled, the path is empty or the screen is no
    // longer shown.
    if (!self || !picked || picked->path.isEmpty() || !self->m_screen.stillShown())
        co_return;
    // The engine outlives the screen's widgets while its own flows run.
    PracticeController& engine = self->m_screen.engine();
    QCoro::Task<void> loading = engine.setBacking(picked->path, QFileInfo(picked->path).fileName());
    co_await loading;
}

// --- Bottom panel --------------------------------------------------------------------------------

BottomPanel::BottomPanel(SongScreen& screen) : m_screen(screen) {
    const SongScreenFields& fields = screen.fields();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, kVerticalMargin, kSideMargin, kVerticalMargin);
    column->setSpacing(0);

    QVBoxLayout* layout = nullptr;
    // page() also points `layout` at the new page's column, and that variable is reused for each
    // page below.
    m_preparing = page(layout);
    layout->addWidget(new Hint(PracticeGlyph::hourglass, QStringLiteral("Готовлю гид…")));
    column->addWidget(m_preparing);

    // The ready panel.
    auto* ready = new ReadyPage;
    // A Maximum vertical policy lets the ready page shrink below its hint but never grow past it.
    // Together with ReadyPage::limit, this caps the page.
    ready->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_ready = ready;
    auto* readyColumn = new QVBoxLayout(m_ready);
    readyColumn->setContentsMargins(0, 0, 0, 0);
    readyColumn->setSpacing(0);
    auto* content = new QWidget;
    auto* items = new QVBoxLayout(content);
    // An 8 px right margin keeps the content off the right edge, where the always-on vertical
    // scroll bar sits.
    items->setContentsMargins(0, 0, 8, 0);
    items->setSpacing(12);
    m_error = textLabel(QString(), 13, QFont::Medium, QColor::fromRgba(kErrorOrange));
    items->addWidget(m_error);
    m_backing = new BackingControls(screen);
    items->addWidget(m_backing);
    // The octave switch appears only in a trial, both here and while singing.
    if (fields.trial) {
        m_readyOctave = new OctaveSwitch(screen);
        items->addWidget(m_readyOctave);
    }
    // A normal run gets the note offset row. A replay instead gets the recorded score and the
    // voice-track row.
    if (!fields.replay) {
        m_readyOffset = makeOffsetRow();
        auto* offsetBox = new QVBoxLayout;
        offsetBox->setSpacing(4);
        offsetBox->addWidget(m_readyOffset, 0, Qt::AlignHCenter);
        offsetBox->addWidget(
            new ShiftCaption(QStringLiteral("Двигает ноты и зачёт. Гид и минус не сдвигаются")));
        items->addLayout(offsetBox);
        items->addWidget(
            new Hint(PracticeGlyph::headphones,
                     QStringLiteral("Надень наушники — иначе микрофон услышит гид вместо тебя.")));
    } else {
        // Dereferencing is fine here because this branch runs only when fields.replay holds a
        // value.
        const Replay& replay = *fields.replay;
        items->addWidget(
            new Hint(PracticeGlyph::replay,
                     QStringLiteral("Запись захода: балл %1 · %2% %3. Линия голоса и звук — из записи.")
                         .arg(replay.score)
                         .arg(replay.percent)
                         .arg(fields.harmony ? QStringLiteral("аккордов") : QStringLiteral("нот"))));
        items->addWidget(makeReplayRow(m_readyReplay));
    }
    // The hint about dragging the notes is left out when the screen is in a lesson slot.
    if (!fields.lessonSlot)
        items->addWidget(
            new Hint(PracticeGlyph::swipe, QStringLiteral("Потяни мышью по нотам, чтобы перемотать.")));
    // The stretch keeps the items at the top when the scroll area is taller than they need.
    items->addStretch();
    auto* scroll = new ContentScroll;
    m_readyScroll = scroll;
    m_readyScroll->setWidget(content);
    // A resizable widget makes the content's width follow the viewport, which ContentScroll's
    // heightForWidth hint depends on.
    m_readyScroll->setWidgetResizable(true);
    m_readyScroll->setFrameShape(QFrame::NoFrame);
    // An always-shown bar keeps the viewport's width the same whether or not the content
    // overflows, so a bar appearing cannot re-wrap the text and change the height it asks for.
    m_readyScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_readyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_readyScroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    readyColumn->addWidget(m_readyScroll, 1);
    readyColumn->addSpacing(kStartGap);
    m_start = new ThemedButton(QStringLiteral("Начать"), ButtonLook::filled);
    m_start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Start goes through the screen rather than the engine.
    connect(m_start, &QAbstractButton::clicked, this, [this] { m_screen.startFromButton(); });
    readyColumn->addWidget(m_start);
    column->addWidget(m_ready);

    // While singing.
    m_playing = page(layout);
    // The skip button is built for every run, but refresh shows it only while the engine reports
    // canSkipIntro.
    auto* skip = new ThemedButton(QStringLiteral("Пропустить вступление"), ButtonLook::outlined);
    skip->setIcon(practiceIcon(PracticeGlyph::fastForward));
    m_skipIntro = skip;
    connect(m_skipIntro, &QAbstractButton::clicked, this,
            [this] { startDetached(m_screen.engine().skipIntro()); });
    layout->addWidget(m_skipIntro, 0, Qt::AlignLeft);
    if (!fields.replay) {
        layout->addWidget(
            new Hint(PracticeGlyph::microphone, QStringLiteral("Пой в ноту: зелёная точка — попадаешь.")));
        m_playingOffset = makeOffsetRow();
        layout->addWidget(m_playingOffset, 0, Qt::AlignHCenter);
        // A trial also gets an octave switch while singing.
        if (fields.trial) {
            m_playingOctave = new OctaveSwitch(screen);
            layout->addWidget(m_playingOctave);
        }
    } else {
        layout->addWidget(new Hint(PracticeGlyph::replay,
                                   QStringLiteral("Просмотр записи: линия голоса и звук — из неё.")));
        layout->addWidget(makeReplayRow(m_playingReplay));
    }
    column->addWidget(m_playing);

    m_finished = page(layout);
    if (!fields.replay) {
        layout->addWidget(new Hint(PracticeGlyph::check, QStringLiteral("Готово.")));
    } else {
        // In a replay, the finished page offers replaying the recording instead of a done hint.
        auto* again = new ThemedButton(QStringLiteral("Смотреть ещё раз"), ButtonLook::filled);
        again->setIcon(practiceIcon(PracticeGlyph::replay));
        again->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_watchAgain = again;
        connect(m_watchAgain, &QAbstractButton::clicked, this, [this] {
            // The engine is put back at the start before the run restarts from there.
            m_screen.engine().resetToStart();
            startDetached(m_screen.restartRun());
        });
        layout->addWidget(m_watchAgain);
    }
    column->addWidget(m_finished);

    // Shows only the page for the engine's current phase and fills it before the panel is first
    // displayed.
    refresh();
}

// The row starts from the engine's current shift. Its 50 ms and 10 ms nudges and its reset go
// through nudgeOffset and resetOffset, which also store the result.
ShiftRow* BottomPanel::makeOffsetRow() {
    ShiftRow::Config config;
    config.icon = practiceIcon(PracticeGlyph::swap, white(0.70));
    config.label = QStringLiteral("Ноты");
    config.hintName = QStringLiteral("Ноты");
    config.valueMs = m_screen.engine().noteShiftMs();
    config.onNudge = [this](int step) { nudgeOffset(step); };
    config.onReset = [this] { resetOffset(); };
    config.zeroLabel = QStringLiteral("как в песне");
    config.resetTooltip = QStringLiteral("Вернуть как в песне");
    config.steps = {50, 10};
    return new ShiftRow(config);
}

// This must only be called with a replay, since it dereferences fields.replay. The automatic
// latency is rounded to whole milliseconds: 0.0004 s gives 0 and the "as recorded" labels, while
// 0.12 s gives 120 and the "auto" labels.
QWidget* BottomPanel::makeReplayRow(ShiftRow*& row) {
    const int autoMs = int(std::lround(m_screen.fields().replay->autoLatencySec * 1000));
    ShiftRow::Config config;
    config.label = QStringLiteral("Дорожка голоса");
    config.hintName = QStringLiteral("Голос");
    config.valueMs = m_screen.engine().replayVoiceLaterMs();
    // The row counts in milliseconds and the engine in seconds, so a 50 ms step becomes 0.05.
    config.onNudge = [this](int step) { m_screen.engine().nudgeReplayVoice(step / 1000.0); };
    config.onReset = [this] { m_screen.engine().resetReplayVoice(); };
    config.zeroLabel = autoMs < 1 ? QStringLiteral("как записано") : QStringLiteral("авто");
    config.resetTooltip =
        autoMs < 1 ? QStringLiteral("Вернуть как записано") : QStringLiteral("Вернуть авто");
    config.steps = {50, 10};
    row = new ShiftRow(config);
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(row, 0, Qt::AlignHCenter);
    column->addWidget(new ShiftCaption(voiceShiftCaption(
        autoMs, QStringLiteral("Подгоняй на слух под музыку — линия на экране не двигается"))));
    return box;
}

// The engine moves first, so persistOffset saves the offset after the change.
void BottomPanel::nudgeOffset(int stepMs) {
    m_screen.engine().nudgeNoteOffset(stepMs / 1000.0);
    persistOffset();
}

void BottomPanel::resetOffset() {
    m_screen.engine().resetNoteOffset();
    persistOffset();
}

// Where the offset is saved depends on the run. A trial saves nothing here. A replay saves it in
// the replay store, keyed by song and recording time. Any other run saves it in the settings for
// the song, along with its default.
void BottomPanel::persistOffset() {
    const SongScreenFields& fields = m_screen.fields();
    // A trial's offset is the project's own business: the editor's offset field holds it.
    if (fields.trial)
        return;
    if (fields.replay) {
        // Without a replay store, a replay's offset stays in the engine only.
        if (const ReplayStore* replays = m_screen.services().replays)
            startDetached(replays->setNoteOffset(fields.replay->songId, fields.replay->timeMs,
                                                 m_screen.engine().noteOffsetSec()));
        return;
    }
    m_screen.settings().setSongNoteOffset(m_screen.fields().songId, m_screen.engine().noteOffsetSec(),
                                          m_screen.fields().defaultNoteOffsetSec);
}

// Returns the first page whose own hidden flag is clear, in phase order. It returns null only if
// every page is hidden.
QWidget* BottomPanel::currentPage() const {
    for (QWidget* page : {m_preparing, m_ready, m_playing, m_finished})
        if (!page->isHidden())
            return page;
    return nullptr;
}

// The limit is the area height less 204 px, but never below 120 px. For example, 500 gives 296,
// while 300 gives 96 and so the floor of 120.
void BottomPanel::setAreaHeight(int height) {
    // m_ready is always created as a ReadyPage in the constructor, which the cast relies on.
    auto* ready = static_cast<ReadyPage*>(m_ready);
    const int limit = std::max(kReadyMinimum, height - kReadyReserve);
    // An unchanged limit returns early, so repeated resizes cause no relayout.
    if (ready->limit == limit)
        return;
    ready->limit = limit;
    // The maximum height enforces the cap on the layout as well as on the size hint.
    m_ready->setMaximumHeight(limit);
    m_ready->updateGeometry();
}

// Only the widgets of the current phase are updated. The other pages keep stale values until their
// phase comes and a later refresh fills them.
void BottomPanel::refresh() {
    const PracticeController& engine = m_screen.engine();
    const PracticePhase phase = engine.phase();
    setShown(m_preparing, phase == PracticePhase::preparing);
    setShown(m_ready, phase == PracticePhase::ready);
    setShown(m_playing, phase == PracticePhase::playing);
    setShown(m_finished, phase == PracticePhase::finished);

    // Null rows are skipped, since each run has either offset rows or replay rows. A value is
    // written only when it differs from what the row shows.
    const auto refreshRows = [&engine](ShiftRow* offset, ShiftRow* replay) {
        if (offset && offset->valueMs() != engine.noteShiftMs())
            offset->setValueMs(engine.noteShiftMs());
        if (replay && replay->valueMs() != engine.replayVoiceLaterMs())
            replay->setValueMs(engine.replayVoiceLaterMs());
    };
    if (phase == PracticePhase::ready) {
        const std::optional<QString>& error = engine.errorText();
        setShown(m_error, error.has_value());
        if (error)
            m_error->setText(*error);
        m_backing->refresh();
        if (m_readyOctave)
            m_readyOctave->refresh();
        refreshRows(m_readyOffset, m_readyReplay);
        const bool loading = engine.backingLoading();
        // The start button's state is 1 while a backing loads and 0 otherwise. m_startState starts
        // at −1, so its text and icon are set on the first ready refresh and again only on a
        // change.
        const int startState = loading ? 1 : 0;
        if (startState != m_startState) {
            m_startState = startState;
            const bool watching = m_screen.fields().replay.has_value();
            if (loading)
                m_start->setText(QStringLiteral("Готовлю минус…"));
            else
                m_start->setText(watching ? QStringLiteral("Смотреть запись") : QStringLiteral("Начать"));
            m_start->setIcon(loading    ? QIcon()
                             : watching ? practiceIcon(PracticeGlyph::playCircle)
                                        : practiceIcon(PracticeGlyph::play));
        }
        // Start stays disabled until the backing finishes loading.
        m_start->setEnabled(!loading);
    } else if (phase == PracticePhase::playing) {
        setShown(m_skipIntro, engine.canSkipIntro());
        refreshRows(m_playingOffset, m_playingReplay);
        if (m_playingOctave)
            m_playingOctave->refresh();
    }
}

} // namespace kiv::songscreen
