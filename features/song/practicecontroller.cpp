// The engine's making, the preparation of the guide, the start of a run and the disposal. The run
// clock is practiceclock.cpp, the pitch pipeline and the end of the run practicepitch.cpp.
#include "features/song/practicecontroller.h"

#include "core/base/tasks.h"
#include "core/base/tempfiles.h"
#include "core/settings/appsettings.h"
#include "features/song/practicetiming.h"

#include <QMetaObject>

#include <cmath>
#include <exception>
#include <utility>

namespace kiv {

namespace {

QString textOf(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

std::function<std::int64_t()> PracticeController::debugNow;

std::vector<NoteEvent> PracticeController::prepNotes(const QList<NoteEvent>& notes, int transpose,
                                                     double tempoScale) {
    std::vector<NoteEvent> out;
    out.reserve(size_t(notes.size()));
    for (const NoteEvent& note : notes) {
        NoteEvent copy = note;
        copy.midi = note.midi + transpose;
        copy.start = note.start * tempoScale;
        copy.end = note.end * tempoScale;
        copy.cents = 0;
        out.push_back(std::move(copy));
    }
    return out;
}

std::shared_ptr<PracticeController> PracticeController::create(PracticeEnvironment environment,
                                                               Difficulty difficulty, int hiMidi, int loMidi,
                                                               QList<NoteEvent> notes, double latencySec,
                                                               double speed, PracticeOptions options) {
    return std::make_shared<PracticeController>(Passkey{}, std::move(environment), std::move(difficulty),
                                                hiMidi, loMidi, std::move(notes), latencySec, speed,
                                                std::move(options));
}

PracticeController::PracticeController(Passkey, PracticeEnvironment environment, Difficulty difficulty,
                                       int hiMidi, int loMidi, QList<NoteEvent> notes, double latencySec,
                                       double speed, PracticeOptions options)
    : m_folders(environment.folders), m_time(std::move(environment.clock)), m_settings(environment.settings),
      m_media(environment.media),
      m_run(prepNotes(notes, options.transpose, options.tempoScale), speed, std::move(difficulty),
            loMidi + options.transpose, hiMidi + options.transpose, options.transpose, latencySec,
            options.noteOffsetSec, options.defaultNoteOffsetSec, options.instrumentOverride, options.freeMode,
            options.recordPractice),
      m_replay(std::move(options.replay), environment.players.createPlayer()),
      m_guide(environment.players.createPlayer()),
      m_backing(environment.players.createPlayer(), std::move(environment.concertChannel), speed,
                options.transpose),
      m_mic(std::move(environment.recorder), m_run.useOctaveGuard()),
      m_clock(m_time, &PracticeController::wallNow, [this](double x) { openClock(x); }),
      m_judge(m_run.notes(), m_run.difficulty()), m_harmony(std::move(options.harmony), m_run.notes()),
      m_preview(m_time, [this] { notify(); }) {}

// An engine dropped without dispose (no flow can be running: each holds the engine) still takes
// its files with it.
PracticeController::~PracticeController() {
    if (!m_disposed) {
        m_guide.deleteFile();
        m_take.discard();
    }
}

void PracticeController::notify() {
    if (!m_disposed)
        emit changed();
}

// --- The guide ---------------------------------------------------------------------------------

QCoro::Task<void> PracticeController::prepare() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    // A desktop has no audio session to ask for: it plays and records at once as it is.
    try {
        if (!m_run.freeMode()) {
            RunGuide::Render render{m_run.preparedNotes(), m_run.speed(),
                                    m_run.instrumentOverride().value_or(m_settings.guideInstrument())};
            QCoro::Task<void> preparing = m_guide.prepare(std::move(render), m_folders.temporary(),
                                                          m_run.offsetSec(), [this] { return m_disposed; });
            co_await preparing;
            if (m_disposed)
                co_return;
        }
        if (m_replay.active()) {
            QCoro::Task<void> loading = m_replay.loadVoice([this] { return m_disposed; });
            co_await loading;
            if (m_disposed)
                co_return;
        }
        std::function<void(const PlaybackEvent&)> onEvent;
        if (!m_run.freeMode())
            onEvent = [this](const PlaybackEvent& event) { onGuideEvent(event); };
        m_guide.listen([this](double p) { onGuidePosition(p); },
                       [this](const PlayerState& state) { onGuideState(state); }, std::move(onEvent));
        m_transport.setPhase(PracticePhase::ready);
    } catch (const std::exception& error) {
        if (m_disposed)
            co_return;
        m_errorText =
            QStringLiteral("Не удалось подготовить гид — возможно, не хватает свободного места. (") +
            textOf(error) + QStringLiteral(")");
        m_transport.setPhase(PracticePhase::ready);
    }
    notify();
}

// --- The start of a run ------------------------------------------------------------------------

QCoro::Task<bool> PracticeController::start() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return false;
    if (m_replay.active()) {
        const bool started = co_await startReplay();
        co_return started;
    }
    MicStream::ChunkListener onChunk = [this](const QByteArray& chunk) { onAudio(chunk); };
    QCoro::Task<RunMicrophone::Opened> opening =
        m_mic.open(&m_settings, std::move(onChunk), [this] { return m_disposed; });
    const RunMicrophone::Opened opened = co_await opening;
    if (opened.error) {
        m_errorText = opened.error;
        notify();
    }
    if (!opened.listening)
        co_return false;

    m_trail.clearSamples();
    m_take.clear();
    // The previous take's file stays: the screen resets before a new try, which deletes it.
    m_take.forget();
    // What the screen shows of the last run goes too; chunks before the run plays move it again.
    const double s = beginRun();
    const std::int64_t d = practicetiming::durationUs(s);
    QCoro::Task<void> cueing = cueForStart(s);
    co_await cueing;
    if (m_disposed)
        co_return false;
    runClock(d);
    m_transport.setPhase(PracticePhase::playing);
    if (!m_run.freeMode())
        m_guide.play();
    if (m_backing.path())
        backingPlay();
    notify();
    co_return true;
}

// What a start, sung or watched, clears of the last run, and where the new one begins: at marker
// A, or where the last one stands.
double PracticeController::beginRun() {
    m_trail.clearRecent();
    clearLiveMarks();
    m_mic.setLivePitch(std::nullopt);
    m_judge.clearLive();
    m_result.reset();
    m_harmony.clearReport();
    return m_transport.begin();
}

// Moves the guide and the backing to `s` for a start. A guide that could not be prepared has no
// file to seek, and a backing that will not move must not keep the run from starting: their
// failures here are ignored, and the clock then opens by its fallback. The caller checks
// afterwards whether the engine is still there.
QCoro::Task<void> PracticeController::cueForStart(double s) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (!m_run.freeMode()) {
        QCoro::Task<void> cueing = m_guide.cueAt(s, [this] { return m_disposed; });
        co_await cueing;
        if (m_disposed)
            co_return;
    }
    if (m_backing.path()) {
        try {
            QCoro::Task<void> configuring = backingConfigure();
            co_await configuring;
            QCoro::Task<void> seeking = backingSeekTo(s);
            co_await seeking;
        } catch (const std::exception&) {
        }
    }
}

// --- Disposal ----------------------------------------------------------------------------------

void PracticeController::dispose() {
    if (m_disposed)
        return;
    if (m_run.recordPractice() && m_transport.phase() == PracticePhase::playing && !m_transport.finishing() &&
        !m_replay.active()) {
        m_transport.beginFinish();
        const int seconds = int(std::lround(practiceSec()));
        const std::int64_t nowMs = tempfiles::nowMs();
        AppSettings* settings = &m_settings;
        // After the current task: the screen that disposes may still be closing.
        QMetaObject::invokeMethod(
            settings, [settings, seconds, nowMs] { settings->addPracticeTime(seconds, nowMs); },
            Qt::QueuedConnection);
    }
    m_disposed = true;
    m_guide.deleteFile();
    m_take.discard();
    m_mic.stopListening();
    m_guide.stopListening();
    m_clock.release();
    m_preview.cancel();
    m_mic.release();
    startDetached(disposePlayers({m_guide.player(), m_backing.player(), m_replay.player()}));
    startDetached(m_backing.concert().release());
}

QCoro::Task<void> PracticeController::disposePlayers(std::vector<std::shared_ptr<AudioPlayer>> players) {
    for (const std::shared_ptr<AudioPlayer>& player : players) {
        try {
            co_await player->dispose();
        } catch (const std::exception&) {
        }
    }
}

} // namespace kiv
