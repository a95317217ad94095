// Watching a stored run (the stored run itself is runreplay.h): instead of the microphone, the
// run's recorded voice plays beside the guide and its stored samples feed the live pitch, the
// trail and the live verdicts. No take is recorded, no practice time counted and no score made.
#include "core/base/tasks.h"
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

#include <exception>

namespace kiv {

// --- Start -------------------------------------------------------------------------------------

QCoro::Task<bool> PracticeController::startReplay() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const double s = beginRun();
    const std::int64_t d = practicetiming::durationUs(s);

    // As in a sung run, players that will not move must not keep the run from starting.
    QCoro::Task<void> cueing = cueForStart(s);
    co_await cueing;
    if (m_disposed)
        co_return false;
    QCoro::Task<void> seeking = m_replay.seek(s);
    co_await seeking;
    if (m_disposed)
        co_return false;
    runClock(d);
    m_transport.setPhase(PracticePhase::playing);
    if (!m_run.freeMode())
        m_guide.play();
    backingPlay();
    m_replay.play();
    notify();
    co_return true;
}

// --- Per tick ----------------------------------------------------------------------------------

void PracticeController::pumpReplay() {
    m_trail.clearRecent();
    const RunReplay::Heard heard = m_replay.heardBy(
        m_transport.position(), [this](const PitchSample& sample) { m_trail.pushStored(sample); });
    m_mic.setLiveSampleT(heard.sampleT);
    m_mic.setLivePitch(heard.pitch);
}

// --- The end of a watched run ------------------------------------------------------------------

QCoro::Task<void> PracticeController::finishReplay() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    // A player that fails here cannot keep the run from ending.
    try {
        QCoro::Task<void> guidePause = m_guide.pause();
        co_await guidePause;
    } catch (const std::exception&) {
    }
    if (m_disposed)
        co_return;
    try {
        co_await backingPause();
    } catch (const std::exception&) {
    }
    if (m_disposed)
        co_return;
    try {
        QCoro::Task<void> pausing = m_replay.pause();
        co_await pausing;
    } catch (const std::exception&) {
    }
    if (m_disposed)
        co_return;
    m_clock.stop();
    m_transport.setPhase(PracticePhase::finished);
    m_mic.setLivePitch(std::nullopt);
    notify();
}

// --- Moving the voice against the run ----------------------------------------------------------

double PracticeController::replayVoiceShiftSec() const {
    return m_replay.shiftSec();
}

int PracticeController::replayVoiceLaterMs() const {
    return m_replay.laterMs();
}

void PracticeController::nudgeReplayVoice(double dx) {
    if (m_disposed || !m_replay.nudge(dx))
        return;
    startDetached(m_replay.seek(m_transport.position()));
    notify();
}

void PracticeController::resetReplayVoice() {
    if (m_disposed || !m_replay.active())
        return;
    m_replay.reset();
    startDetached(m_replay.seek(m_transport.position()));
    notify();
}

std::optional<double> PracticeController::replayVoiceLatencyToSave() const {
    return m_replay.latencyToSave();
}

} // namespace kiv
