// The practice screen's state and flows: creation, the engine's changes, starting a run, the
// settings and voice shift sheets, closing. Its parts are songscreen_bars.cpp (app bar, status
// bar, banner, lyrics), songscreen_field.cpp (note field, zoom, seek bar) and songscreen_panel.cpp
// (the bottom panel).
#include "songscreen.h"

#include "core/base/tasks.h"
#include "core/base/usererror.h"
#include "core/settings/appsettings.h"
#include "core/ui/dialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/snackbars.h"
#include "core/ui/themedbutton.h"
#include "features/replay/replaystore.h"
#include "features/song/backingsearch.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/configsheet.h"
#include "features/song/screen/songscreenparts.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace kiv {

namespace {

// The frame ticker: a display frame at 60 Hz.
constexpr std::chrono::milliseconds kFrame{16};

// Watches the height of the area below the banners for the bottom panel.
class AreaHeightWatch : public QObject {
public:
    AreaHeightWatch(QWidget* area, songscreen::BottomPanel* panel) : QObject(area), m_panel(panel) {
        area->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            m_panel->setAreaHeight(static_cast<QWidget*>(watched)->height());
        return false;
    }

private:
    songscreen::BottomPanel* m_panel;
};

} // namespace

SongScreen::SongScreen(SongScreenFields fields, SongScreenServices services, QWidget* parent)
    : QWidget(parent), m_fields(std::move(fields)), m_services(std::move(services)),
      m_settings(m_services.settings ? m_services.settings : &AppSettings::instance()) {
    setAutoFillBackground(true);
    // The screen holds the keys itself: a click on the field, a label or the bars gives them
    // back to it, and Space pauses the run from there (keyPressEvent).
    setFocusPolicy(Qt::ClickFocus);

    // 1. Whether any note carries a syllable, once.
    m_hasSyllables = std::any_of(m_fields.song.notes.begin(), m_fields.song.notes.end(),
                                 [](const NoteEvent& note) { return note.syllable.has_value(); });

    // 2. The engine.
    PracticeOptions options;
    options.transpose = m_fields.transpose;
    options.tempoScale = m_fields.tempoScale;
    options.noteOffsetSec = m_fields.noteOffsetSec;
    options.defaultNoteOffsetSec = m_fields.defaultNoteOffsetSec;
    options.replay = m_fields.replay;
    options.instrumentOverride = m_fields.instrumentOverride;
    options.harmony = m_fields.harmony;
    options.recordPractice = !m_fields.trial;
    std::shared_ptr<MicRecorder> recorder = m_services.makeRecorder ? m_services.makeRecorder() : nullptr;
    m_engine = PracticeController::create(
        PracticeEnvironment{*m_services.players, *m_services.folders, std::move(recorder), m_services.clock,
                            *m_settings, m_services.media},
        m_fields.difficulty, m_fields.song.maxMidi, m_fields.song.minMidi, m_fields.song.notes,
        m_settings->audioLatencyMs() / 1000.0, m_fields.speed, options);

    // 3. The starting volumes.
    if (m_fields.guideVolume)
        m_engine->presetGuideVolume(*m_fields.guideVolume);
    if (m_fields.backingVolume)
        m_engine->presetBackingVolume(*m_fields.backingVolume);

    // The layout, then the listening: every part reads the engine from here on.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar = new songscreen::AppBar(*this);
    column->addWidget(m_appBar);
    m_statusBar = new songscreen::StatusBar(*this);
    column->addWidget(m_statusBar);
    if (m_hasSyllables) {
        m_syllableBanner = new songscreen::SyllableBanner(*this);
        column->addWidget(m_syllableBanner);
    }
    if (m_fields.harmony) {
        m_harmonyBanner = new songscreen::HarmonyBanner(*this);
        column->addWidget(m_harmonyBanner);
    }
    auto* area = new QWidget;
    auto* areaColumn = new QVBoxLayout(area);
    areaColumn->setContentsMargins(0, 0, 0, 0);
    areaColumn->setSpacing(0);
    m_fieldArea = new songscreen::FieldArea(*this);
    areaColumn->addWidget(m_fieldArea, 1);
    m_seekBar = new songscreen::SeekBar(*this);
    areaColumn->addWidget(m_seekBar);
    m_bottomPanel = new songscreen::BottomPanel(*this);
    areaColumn->addWidget(m_bottomPanel);
    new AreaHeightWatch(area, m_bottomPanel);
    column->addWidget(area, 1);

    // 4. The backing, without waiting.
    if (m_fields.backingPath)
        startDetached(m_engine->setBacking(*m_fields.backingPath,
                                           m_fields.backingName.value_or(QStringLiteral("Минус"))));

    // 5. The engine's changes (the ticker starts with a run); the settings' for the read-outs.
    connect(m_engine.get(), &PracticeController::changed, this, &SongScreen::onEngineChange);
    connect(m_settings, &AppSettings::changed, this, &SongScreen::refresh);
    // A Space held while the keys leave the screen (a sheet opens over it, another window takes
    // them) comes up elsewhere: the next press here is a new one.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != this && !isAncestorOf(now))
            m_space = {};
    });
    // The seek bar's pause button does what Space does here, so its Space goes through the same
    // record (eventFilter).
    m_seekBar->pauseButton()->installEventFilter(this);

    // 6. The guide, without waiting.
    startDetached(m_engine->prepare());

    // 7. The song's own backing files, outside trials.
    if (!m_fields.trial &&
        (SongRepository::folderOf(m_fields.songId) || SongRepository::backingBase(m_fields.songId)))
        startDetached(lookForBackings());

    refresh();
}

SongScreen::~SongScreen() {
    dispose();
}

bool SongScreen::event(QEvent* event) {
    // The navigator takes a page out of the widget tree the moment it leaves the stack: the engine
    // ends then, whatever it was doing, and not only once the page is deleted later.
    if (event->type() == QEvent::ParentChange && !parentWidget() && m_engine)
        dispose();
    return QWidget::event(event);
}

void SongScreen::keyPressEvent(QKeyEvent* event) {
    // Space pauses and resumes a run, as it plays and pauses in the editor. It reaches the screen
    // when the screen holds the focus, or from a control that has no use for it (the seek bar's
    // slider, the lyrics); a focused button keeps its own Space. A held key does not repeat.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (takeSpacePress(*event))
            togglePause();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SongScreen::keyReleaseEvent(QKeyEvent* event) {
    // With or without a modifier: Shift pressed while Space is held still lets Space come up.
    // A release that Qt marks as a repeat has the repeat's press right behind it.
    if (event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat() && m_space.down)
            m_space.releasedAt = event->timestamp();
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

bool SongScreen::takeSpacePress(const QKeyEvent& event) {
    // A held Space pauses the run once; its repeats must not let it go on while the key is still
    // down. Qt marks a repeat only when, as it reads the key's release, the repeat's press is
    // already waiting: under X11 a repeat that comes a little later arrives as a plain release and
    // a plain press, which share the time stamp of that one repeat. So a release counts only once
    // the press after it has another time stamp. A time stamp of 0 says the system gave none
    // (events made by a program): such a release is taken as it comes. A marked repeat is never a
    // new press, also when its first press went to a focused button, which left it to the screen.
    if (event.isAutoRepeat())
        return false;
    if (m_space.down) {
        const bool repeated =
            m_space.releasedAt && *m_space.releasedAt != 0 && *m_space.releasedAt == event.timestamp();
        if (!m_space.releasedAt || repeated) {
            m_space.releasedAt.reset();
            return false;
        }
    }
    m_space = SpaceKey{true, std::nullopt};
    return true;
}

bool SongScreen::eventFilter(QObject* watched, QEvent* event) {
    // A button clicks as its key comes up, so a held Space whose repeats arrive as plain releases
    // and presses would pause and resume the run on every repeat from the focused pause button.
    // There Space acts as on the screen instead: once, as it goes down.
    if (watched == m_seekBar->pauseButton() &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (event->type() == QEvent::KeyPress)
                keyPressEvent(key);
            else
                keyReleaseEvent(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool SongScreen::focusNextPrevChild(bool next) {
    // A part that hides while it holds the focus (the ready panel with "Начать" as the run
    // starts, the skip button, the playing panel as the run ends, the lyrics view) hands it on
    // along the tab chain, which wraps to the app bar's "Назад": the next Space would close the
    // screen and throw the run and its take away. The focus comes back to the screen instead.
    // Tab itself, from a control that is shown, goes on along the chain as usual.
    QWidget* focused = QApplication::focusWidget();
    if (focused && focused != this && isAncestorOf(focused) && !isHidden() && !focused->isVisibleTo(this)) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void SongScreen::togglePause() {
    if (m_disposed || m_engine->phase() != PracticePhase::playing)
        return;
    startDetached(m_engine->paused() ? m_engine->resumePlayback() : m_engine->pausePlayback());
}

void SongScreen::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_ticker.reset();
    if (m_engine) {
        disconnect(m_engine.get(), nullptr, this, nullptr);
        // The voice shift the singer settled on while watching stays with the replay; the store
        // outlives the screen, so the write may finish after it.
        if (m_fields.replay && m_services.replays)
            if (const std::optional<double> latency = m_engine->replayVoiceLatencyToSave())
                startDetached(m_services.replays->setVoiceLatency(m_fields.replay->songId,
                                                                  m_fields.replay->timeMs, *latency));
        m_engine->dispose();
    }
    disconnect(m_settings, nullptr, this, nullptr);
}

bool SongScreen::stillShown() const {
    return !m_disposed && Navigator::stillShown(this);
}

bool SongScreen::octaveBadge() const {
    // A harmony exercise judges pitch classes: the octave never counts there.
    return !m_fields.harmony && octaveIgnoredOn(m_fields.difficulty);
}

bool SongScreen::octaveIgnoredOn(const Difficulty& difficulty) const {
    return m_settings->forceIgnoreOctave() && !difficulty.ignoresOctave;
}

std::optional<QString> SongScreen::lyricsToShow() const {
    std::optional<QString> text = m_fields.lyrics;
    if (!m_fields.trial)
        if (std::optional<QString> edited = m_settings->editedLyrics(m_fields.songId))
            text = edited;
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

void SongScreen::toggleLyrics() {
    m_showLyrics = !m_showLyrics;
    m_fieldArea->showLyrics(m_showLyrics && lyricsToShow().has_value());
    refresh();
}

void SongScreen::onEngineChange() {
    if (m_engine->phase() == PracticePhase::finished && !m_resultShown) {
        m_resultShown = true;
        stopTicker();
        // Watching a stored run ends on its own panel ("Смотреть ещё раз"), without a result.
        if (!m_fields.replay)
            showResultLater();
    }
    refresh();
}

void SongScreen::refresh() {
    if (m_disposed)
        return;
    m_appBar->refresh();
    m_statusBar->refresh();
    if (m_syllableBanner)
        m_syllableBanner->refresh();
    if (m_harmonyBanner)
        m_harmonyBanner->refresh();
    m_fieldArea->refresh();
    m_seekBar->refresh();
    m_bottomPanel->refresh();
}

void SongScreen::startTicker() {
    const std::weak_ptr<PracticeController> engine = m_engine;
    m_ticker = m_services.clock->startTimer(kFrame, TimerMode::repeating, [engine] {
        if (const auto e = engine.lock())
            e->tick();
    });
}

void SongScreen::stopTicker() {
    m_ticker.reset();
}

void SongScreen::showResultLater() {
    // After the frame in which the run finished: the views show the end first.
    QPointer<SongScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && !self->m_disposed)
                startDetached(showResult(*self));
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> SongScreen::onStart() {
    if (m_starting || m_ticker)
        co_return;
    QPointer<SongScreen> self(this);
    const std::shared_ptr<PracticeController> engine = m_engine;
    m_starting = true;
    refresh();
    bool started = false;
    try {
        QCoro::Task<bool> starting = engine->start();
        started = co_await starting;
    } catch (...) {
        if (self) {
            self->m_starting = false;
            self->refresh();
        }
        throw;
    }
    if (!self)
        co_return;
    self->m_starting = false;
    if (started && !self->m_disposed)
        self->startTicker();
    else if (!started && self->stillShown())
        self->showSnackBar(
            QStringLiteral("Микрофон не запустился — проверь, разрешён ли он в настройках Windows"));
    self->refresh();
}

void SongScreen::startFromButton() {
    QCoro::Task<void> started = onStart();
    // The start's own failure is the engine's error text, which the ready panel shows.
    startDetached(std::move(started));
}

QCoro::Task<void> SongScreen::restartRun() {
    m_resultShown = false;
    QCoro::Task<void> started = onStart();
    co_await started;
}

QCoro::Task<void> SongScreen::openSettings() {
    QPointer<SongScreen> self(this);
    const std::shared_ptr<PracticeController> engine = m_engine;
    bool pausedHere = false;
    // A run that is ending is not paused: its players stop by themselves.
    if (engine->phase() == PracticePhase::playing && !engine->paused() && !engine->finishing()) {
        // A player that fails to pause still leaves the run paused, its clock stopped: the sheet
        // opens over it all the same, and a cancel resumes it.
        try {
            QCoro::Task<void> pausing = engine->pausePlayback();
            co_await pausing;
        } catch (...) {
        }
        pausedHere = engine->paused();
    }
    if (!self || !self->stillShown())
        co_return;
    // A run that is ending, or ended while its players paused (the stop button, the guide's own
    // end), shows its result sheet next: a settings sheet beside it would hide the next run, which
    // "Ещё раз" starts under it.
    if (engine->finishing() || engine->phase() == PracticePhase::finished)
        co_return;

    ConfigSheetOptions options;
    if (!m_fields.trial)
        options.songId = m_fields.songId;
    options.txtBpm = m_fields.txtBpm;
    options.defaultOffsetSec = m_fields.defaultNoteOffsetSec;
    options.continueLabel = QStringLiteral("Применить");
    PlayConfig initial;
    initial.speed = m_fields.speed;
    initial.difficulty = m_fields.difficulty;
    initial.transpose = m_fields.transpose;
    initial.tempoScale = m_fields.tempoScale;
    initial.noteOffsetSec = engine->noteOffsetSec();
    initial.timbreMode = TimbreMode::none;
    initial.vowels = {};
    initial.vowelLayout = VowelLayout::perRepeat;
    initial.exerciseOptions = ExerciseOptions{};
    initial.exerciseOptions.keyOrder = KeyOrder::up;
    initial.exerciseOptions.keySpread = 5;
    options.initial = initial;
    QCoro::Task<std::optional<PlayConfig>> asking =
        showConfigSheet(this, m_fields.song, m_fields.title, options, m_settings);
    const std::optional<PlayConfig> chosen = co_await asking;
    if (!self || !self->stillShown())
        co_return;
    if (!chosen) {
        if (pausedHere) {
            std::optional<QString> failure;
            try {
                QCoro::Task<void> resuming = engine->resumePlayback();
                co_await resuming;
            } catch (...) {
                failure = errorText(std::current_exception());
            }
            // The run goes on all the same (the engine restarts its clock before it rethrows);
            // the singer hears why a player may be off.
            if (failure && self && self->stillShown())
                self->showSnackBar(QStringLiteral("Сбой плеера: ") + *failure);
        }
        co_return;
    }

    SongScreenFields next;
    next.title = m_fields.title;
    next.songId = m_fields.songId;
    next.song = m_fields.song;
    if (std::abs(chosen->speed - m_fields.speed) > 1e-9 && m_fields.songForTempo)
        if (std::optional<ParsedSong> rebuilt = m_fields.songForTempo(chosen->speed))
            next.song = std::move(*rebuilt);
    next.speed = chosen->speed;
    next.difficulty = chosen->difficulty;
    next.transpose = chosen->transpose;
    next.noteOffsetSec = chosen->noteOffsetSec;
    // A trial's tempo correction comes from the project's own files, never from the sheet.
    next.tempoScale = m_fields.trial ? m_fields.tempoScale : chosen->tempoScale;
    next.defaultNoteOffsetSec = m_fields.defaultNoteOffsetSec;
    next.txtBpm = m_fields.txtBpm;
    next.lyrics = m_fields.lyrics;
    next.instrumentOverride = m_fields.instrumentOverride;
    next.harmony = m_fields.harmony;
    next.trial = m_fields.trial;
    next.songForTempo = m_fields.songForTempo;
    next.backingPath = engine->backingSource();
    next.backingName = engine->backingName();
    next.backingVolume = engine->backingVolume();
    next.guideVolume = engine->guideVolume();
    next.keyShiftSemis = 0;
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    auto* successor = new SongScreen(std::move(next), m_services);
    // The flow touches nothing of this screen after the replace: the page is gone then, and its
    // engine ends at once, even while its guide is still being rendered.
    QCoro::Task<QVariant> replaced = navigator->replace(successor);
    dispose();
}

QCoro::Task<void> SongScreen::openVoiceShift() {
    QPointer<SongScreen> self(this);
    auto value = std::make_shared<int>(std::clamp(m_settings->voiceShiftSemis(), -12, 12));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(textLabel(QStringLiteral("Подстроить под голос"), 20, QFont::Bold, white(0.95)));
    column->addWidget(textLabel(
        QStringLiteral(
            "Упражнения написаны для среднего голоса. Если тебе высоко или низко, сдвинь их в удобную "
            "сторону — сдвиг действует на все упражнения курса. Это не упрощение: работа та же, только в "
            "твоём диапазоне, и в зачёт ступени такие заходы идут как обычно."),
        14, QFont::Normal, white(0.70)));
    auto* stepper = new QHBoxLayout;
    auto* minus = new ThemedButton(QStringLiteral("−"), ButtonLook::outlined);
    auto* plus = new ThemedButton(QStringLiteral("+"), ButtonLook::outlined);
    QLabel* shown = textLabel(QString(), 18, QFont::Bold, white(0.95));
    shown->setObjectName(QStringLiteral("voiceShiftValue"));
    shown->setAlignment(Qt::AlignCenter);
    const auto show = [value, minus, plus, shown] {
        minus->setEnabled(*value > -12);
        plus->setEnabled(*value < 12);
        const QString number = *value == 0  ? QStringLiteral("как есть")
                               : *value > 0 ? QStringLiteral("+%1").arg(*value)
                                            : QString::number(*value);
        shown->setText(*value == 0 ? number : number + QStringLiteral(" полут."));
    };
    connect(minus, &QAbstractButton::clicked, content, [value, show] {
        *value = std::max(-12, *value - 1);
        show();
    });
    connect(plus, &QAbstractButton::clicked, content, [value, show] {
        *value = std::min(12, *value + 1);
        show();
    });
    show();
    stepper->addStretch();
    stepper->addWidget(minus);
    stepper->addWidget(shown, 1);
    stepper->addWidget(plus);
    stepper->addStretch();
    column->addLayout(stepper);
    auto* sing = new ThemedButton(QStringLiteral("Спеть заново в этой тональности"), ButtonLook::filled);
    auto* cancel = new ThemedButton(QStringLiteral("Отмена"), ButtonLook::text);
    column->addWidget(sing);
    column->addWidget(cancel);

    ModalHandle handle = openSheet(this, SheetSpec{content, true, sing});
    connect(sing, &QAbstractButton::clicked, content, [handle] { handle.close(true); });
    connect(cancel, &QAbstractButton::clicked, content, [handle] { handle.close(false); });
    QCoro::Task<ModalAnswer> answering = handle.answer();
    const ModalAnswer answer = co_await answering;
    if (!self || !self->stillShown() || !answer || !answer->toBool())
        co_return;
    self->m_settings->setVoiceShiftSemis(*value);
    self->closeScreen(LessonBlockResult{std::nullopt, true, 0});
}

QCoro::Task<void> SongScreen::lookForBackings() {
    QPointer<SongScreen> self(this);
    QCoro::Task<QStringList> finding = SongRepository::findBackings(m_fields.songId);
    const QStringList found = co_await finding;
    // A listing that is done before the wait resumes it at once, still inside the constructor and
    // before the navigator has the screen: only a screen that has left drops what it found.
    if (!self || self->m_disposed || found.isEmpty())
        co_return;
    self->m_foundBackings = found;
    self->refresh();
}

void SongScreen::showSnackBar(const QString& text) const {
    if (SnackBarHost* bars = SnackBarHost::of(this))
        bars->showSnackBar(text);
}

// --- The result step's view of the screen -----------------------------------------------------

ResultRunFields SongScreen::resultFields() const {
    ResultRunFields out;
    out.songId = m_fields.songId;
    out.title = m_fields.title;
    out.song = m_fields.song;
    out.speed = m_fields.speed;
    out.difficulty = m_fields.difficulty;
    out.transpose = m_fields.transpose;
    out.tempoScale = m_fields.tempoScale;
    out.keyShiftSemis = m_fields.keyShiftSemis;
    out.trial = m_fields.trial;
    out.lessonSlot = m_fields.lessonSlot;
    out.octaveBadge = octaveBadge();
    return out;
}

FinishedRun SongScreen::finishedRun() const {
    return m_engine->finishedRun();
}

ResultServices SongScreen::resultServices() const {
    ResultServices out;
    out.players = m_services.players;
    out.fileDialogs = m_services.fileDialogs;
    out.replays = m_services.replays;
    out.microphone.makeRecorder = m_services.makeRecorder;
    out.microphone.clock = m_services.clock;
    out.microphone.settings = m_settings;
    out.settings = m_settings;
    out.nowMs = m_services.nowMs;
    return out;
}

void SongScreen::resetForRetry() {
    m_engine->resetForRetry();
}

void SongScreen::resetToStart() {
    m_engine->resetToStart();
}

void SongScreen::closeScreen(std::optional<LessonBlockResult> result) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || navigator->top() != this)
        return;
    navigator->pop(result ? QVariant::fromValue(*result) : QVariant());
}

} // namespace kiv
