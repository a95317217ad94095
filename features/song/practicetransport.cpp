// The commands that move a run: skip the intro, loop markers, scrubbing, pause and resume, the
// early stop, the note offset, the resets, the guide's volume and the vertical pan.
#include "core/base/tasks.h"
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

#include <exception>

namespace kiv {

namespace {

using practicetiming::durationUs;

} // namespace

// After the waits of a command that let the clock run again: not when the run ended, was paused
// or is being dragged meanwhile; those restart the clock themselves when they end.
bool PracticeController::runsOnAfterWait() const {
    return !m_disposed && m_transport.runsOn();
}

// The seeks of a command that moves the run to `target`: the guide and the backing, then the
// voice. A player that fails leaves the others moved; the first failure of the guide or the
// backing is answered, for the command to throw once it has done the rest.
QCoro::Task<PracticeController::SeekOutcome> PracticeController::seekPlayersTo(double target) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    SeekOutcome outcome;
    try {
        // Free singing has no guide file to seek.
        if (!m_run.freeMode()) {
            QCoro::Task<void> guideSeek = m_guide.seek(target);
            co_await guideSeek;
        }
        if (!m_disposed) {
            QCoro::Task<void> backingSeek = backingSeekTo(target);
            co_await backingSeek;
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    if (!m_disposed) {
        QCoro::Task<void> voiceSeeking = m_replay.seek(target);
        co_await voiceSeeking;
    }
    co_return outcome;
}

// After those seeks, the held clock runs on from `target`, if the run goes on (`runsOnAfterWait`);
// `restartPlayers` plays again what a pause or a drag stopped.
void PracticeController::runOnFrom(double target, bool restartPlayers) {
    if (!runsOnAfterWait())
        return;
    runClock(durationUs(target));
    m_transport.setSungFrom(target);
    if (!restartPlayers)
        return;
    if (!m_run.freeMode())
        m_guide.play();
    backingPlay();
    m_replay.play();
}

// --- Skipping the intro ------------------------------------------------------------------------

std::optional<double> PracticeController::firstNoteSec() const {
    return m_run.firstNoteSec();
}

bool PracticeController::canSkipIntro() const {
    return m_transport.skipTarget(firstNoteSec()).has_value();
}

QCoro::Task<void> PracticeController::skipIntro() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::optional<double> target = m_transport.skipTarget(firstNoteSec());
    if (m_disposed || !target)
        co_return;
    const double x = *target;
    // The take stays aligned with the run time: the skipped span becomes silence, whatever the
    // take holds already. A stored run records no take.
    if (!m_replay.active())
        m_take.skipSilence(x - m_transport.position());
    m_transport.setPosition(x);
    holdClock(durationUs(x));
    // A player that fails still leaves a running clock behind; the failure goes to the caller.
    QCoro::Task<SeekOutcome> seeking = seekPlayersTo(x);
    const SeekOutcome seeked = co_await seeking;
    runOnFrom(x, false);
    notify();
    if (seeked.failure)
        std::rethrow_exception(seeked.failure);
}

// --- Markers -----------------------------------------------------------------------------------

void PracticeController::setA() {
    m_transport.setA();
    m_judge.passed().invalidate();
    notify();
}

void PracticeController::setB() {
    m_transport.setB();
    m_judge.passed().invalidate();
    notify();
}

void PracticeController::clearMarkers() {
    m_transport.clearMarkers();
    m_judge.passed().invalidate();
    notify();
}

// --- Scrubbing ---------------------------------------------------------------------------------

void PracticeController::beginScrub() {
    if (m_disposed || !m_transport.beginScrub())
        return;
    m_judge.passed().invalidate();
    m_judge.clearLatch();
    if (m_transport.resumeAfterScrub()) {
        startDetached(m_guide.pause());
        startDetached(backingPause());
        startDetached(m_replay.pause());
        m_clock.stop();
        // A held clock stays held, without its fallback: the end of the drag arms it anew.
        if (m_clock.held())
            m_clock.stopWaiting();
    }
    notify();
}

void PracticeController::scrubBy(double dx) {
    if (!m_transport.scrubBy(dx, totalSec()))
        return;
    m_judge.aimAt(m_transport.position() - m_run.offsetSec());
    notify();
}

void PracticeController::scrubTo(double t) {
    if (!m_transport.scrubTo(t, totalSec()))
        return;
    m_judge.aimAt(m_transport.position() - m_run.offsetSec());
    notify();
}

QCoro::Task<void> PracticeController::endScrub() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed || !m_transport.endScrub())
        co_return;
    m_judge.passed().invalidate();
    m_judge.clearLatch();
    const std::int64_t d = durationUs(m_transport.position());
    std::exception_ptr failure;
    if (m_transport.phase() == PracticePhase::playing) {
        const bool resume = m_transport.resumeAfterScrub();
        if (resume)
            holdClock(d);
        const double target = m_transport.position();
        QCoro::Task<SeekOutcome> seeking = seekPlayersTo(target);
        const SeekOutcome seeked = co_await seeking;
        failure = seeked.failure;
        if (!m_disposed && m_transport.phase() == PracticePhase::playing && !m_transport.finishing() &&
            !m_transport.scrubbing()) {
            m_clock.setBase(d);
            m_transport.setSungFrom(target);
            if (resume)
                runOnFrom(target, true);
        }
    }
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

// --- Pause and resume --------------------------------------------------------------------------

QCoro::Task<void> PracticeController::pausePlayback() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed || !m_transport.pause())
        co_return;
    m_clock.release();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> guidePause = m_guide.pause();
        co_await guidePause;
        if (!m_disposed)
            co_await backingPause();
        if (!m_disposed) {
            QCoro::Task<void> pausing = m_replay.pause();
            co_await pausing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    m_clock.stop();
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PracticeController::resumePlayback() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed || !m_transport.resume())
        co_return;
    const double target = m_transport.position();
    holdClock(durationUs(target));
    QCoro::Task<SeekOutcome> seeking = seekPlayersTo(target);
    const SeekOutcome seeked = co_await seeking;
    runOnFrom(target, true);
    notify();
    if (seeked.failure)
        std::rethrow_exception(seeked.failure);
}

QCoro::Task<void> PracticeController::stopEarly() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed || !m_transport.stopEarly())
        co_return;
    co_await finish();
}

// --- The note offset ---------------------------------------------------------------------------

void PracticeController::nudgeNoteOffset(double dx) {
    if (m_run.nudgeNoteOffset(dx))
        noteOffsetChanged();
}

void PracticeController::resetNoteOffset() {
    m_run.resetNoteOffset();
    noteOffsetChanged();
}

// The guide is not rendered again: the offset moves the notes as they are drawn and judged, not
// the melody.
void PracticeController::noteOffsetChanged() {
    m_judge.aimAt(m_transport.position() - m_run.offsetSec());
    m_judge.passed().invalidate();
    m_preview.show();
    notify();
}

int PracticeController::noteShiftMs() const {
    return m_run.noteShiftMs();
}

// --- Resets ------------------------------------------------------------------------------------

// The players are neither stopped nor moved: the next start seeks them.
void PracticeController::resetRunState() {
    m_trail.clearSamples();
    m_trail.clearRecent();
    clearLiveMarks();
    m_take.clear();
    m_take.discard();
    m_result.reset();
    m_mic.setLivePitch(std::nullopt);
    m_judge.clearLive();
    m_transport.clearRun();
    m_mic.clearLevel();
    m_harmony.clearMarks();
    m_clock.release();
}

void PracticeController::resetForRetry() {
    resetRunState();
    m_transport.retry();
    notify();
}

void PracticeController::resetToStart() {
    resetRunState();
    m_transport.restart();
    notify();
}

// --- Guide volume and vertical pan -------------------------------------------------------------

QCoro::Task<void> PracticeController::setGuideVolume(double v) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    QCoro::Task<void> setting = m_guide.setVolume(v);
    co_await setting;
    notify();
}

void PracticeController::panVerticallyBy(double dy, double limit) {
    if (m_transport.panBy(dy, limit))
        notify();
}

void PracticeController::resetVPan() {
    if (m_transport.resetPan())
        notify();
}

} // namespace kiv
