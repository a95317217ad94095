// The run clock: held at the asked position until the guide's audio is seen to run (or a
// fallback fires), then a stopwatch that the guide's reported positions keep in step.
#include "core/audio/micformat.h"
#include "core/base/tasks.h"
#include "core/base/tempfiles.h"
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

#include <chrono>
#include <cmath>

namespace kiv {

namespace {

using namespace std::chrono_literals;
using practicetiming::durationUs;
using practicetiming::seconds;

// A guide that sends no usable events (no sound device, a silent output) still gets a running
// clock after this long.
constexpr auto kGateFallback = 2000ms;
// Beyond this the clock jumps to the guide's position; below it each report pulls the clock a
// fifth of the way.
constexpr double kDriftJumpSec = 0.2;
constexpr double kDriftPull = 0.2;
// 300 s of the microphone's audio.
constexpr qsizetype kMaxVoiceBytes = 300 * micformat::kSampleRate * micformat::kBytesPerSample;
constexpr int kSampleRate = micformat::kSampleRate;

} // namespace

double PracticeController::wallNow() {
    const std::int64_t us = debugNow ? debugNow() : tempfiles::nowUs();
    return double(us) / 1e6;
}

double PracticeController::clockNowSec() const {
    return seconds(m_clockBaseUs + m_clockWatch.elapsedUs());
}

void PracticeController::runClock(std::int64_t dUs) {
    m_clockBaseUs = dUs;
    if (m_freeMode) {
        m_clockWatch.restart();
        return;
    }
    m_clockWatch.reset();
    m_clockHeld = true;
    m_gate.arm(wallNow(), seconds(dUs));
    m_gateTimer.reset();
    m_gateTimer = m_time->startTimer(kGateFallback, TimerMode::once, [this] {
        if (m_clockHeld)
            openClock(m_gate.fallback(wallNow()));
    });
}

void PracticeController::openClock(double x) {
    m_gateTimer.reset();
    m_clockHeld = false;
    // The audio started later than asked: the take gets the silence the singer heard meanwhile.
    padVoice(x - seconds(m_clockBaseUs));
    m_clockBaseUs = durationUs(x);
    m_position = x;
    m_clockWatch.restart();
}

void PracticeController::holdClock(std::int64_t dUs) {
    if (m_freeMode)
        return;
    m_gateTimer.reset();
    m_gate.disarm();
    m_clockHeld = true;
    m_clockBaseUs = dUs;
    m_clockWatch.reset();
}

void PracticeController::cancelGate() {
    m_gateTimer.reset();
    m_clockHeld = false;
    m_gate.disarm();
}

void PracticeController::onGuideEvent(const PlaybackEvent& event) {
    if (m_disposed || !m_clockHeld || m_phase != PracticePhase::playing || m_paused || m_scrubbing)
        return;
    if (const std::optional<double> p = m_gate.feed(event.updateTimeSec, event.updatePositionSec))
        openClock(*p);
}

void PracticeController::onGuidePosition(double p) {
    // While the run ends, the clock stands where the run was stopped: it is scored up to there.
    if (m_disposed || m_scrubbing || m_paused || m_phase != PracticePhase::playing || m_clockHeld ||
        m_finishing || !std::isfinite(p) ||
        m_guidePlayer->state().processingState == ProcessingState::completed)
        return;
    const double x = p - clockNowSec();
    if (std::abs(x) > kDriftJumpSec) {
        m_clockBaseUs = durationUs(p);
        m_clockWatch.restart();
        m_position = p;
    } else {
        m_clockBaseUs += durationUs(x * kDriftPull);
    }
}

void PracticeController::onGuideState(const PlayerState& state) {
    if (m_disposed)
        return;
    const bool completed = state.processingState == ProcessingState::completed;
    if (m_staleEnd) {
        if (!completed)
            m_staleEnd = false;
        return;
    }
    if (completed) {
        m_guideEnded = true;
        startDetached(finish());
    }
}

void PracticeController::padVoice(double g) {
    // A gap that is no number, or one far beyond the cap, adds nothing.
    if (m_replay || m_freeMode || !(g > 0) || g > double(kMaxVoiceBytes))
        return;
    const std::int64_t n = std::llround(g * kSampleRate);
    if (n > 0 && m_voiceBytes.size() + 2 * n <= kMaxVoiceBytes)
        m_voiceBytes.append(qsizetype(2 * n), '\0');
}

void PracticeController::markStaleEnd() {
    m_staleEnd = m_guidePlayer->state().processingState == ProcessingState::completed;
}

QCoro::Task<void> PracticeController::reloadGuideAfterEnd() {
    const std::shared_ptr<AudioPlayer> guide = m_guidePlayer;
    if (!m_guidePath || guide->state().processingState != ProcessingState::completed)
        co_return;
    const QString path = *m_guidePath;
    try {
        co_await guide->load(path);
    } catch (const std::exception&) {
    }
}

} // namespace kiv
