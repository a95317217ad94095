// The run clock's part in a run (the clock itself is runclock.h): it waits for the guide's audio
// only when there is a guide, follows the guide's events and positions while the run plays, and
// pads the take with the silence the singer heard while it waited; the guide's end ends the run.
#include "core/base/tasks.h"
#include "core/base/tempfiles.h"
#include "features/song/practicecontroller.h"

#include <cmath>

namespace kiv {

double PracticeController::wallNow() {
    const std::int64_t us = debugNow ? debugNow() : tempfiles::nowUs();
    return double(us) / 1e6;
}

// Free singing has no guide whose audio could be waited for.
void PracticeController::runClock(std::int64_t dUs) {
    if (m_run.freeMode())
        m_clock.runFrom(dUs);
    else
        m_clock.holdForAudio(dUs);
}

void PracticeController::openClock(double x) {
    // The audio started later than asked: the take gets the silence the singer heard meanwhile.
    padVoice(x - m_clock.baseSec());
    m_clock.open(x);
    m_transport.setPosition(x);
}

void PracticeController::holdClock(std::int64_t dUs) {
    if (!m_run.freeMode())
        m_clock.hold(dUs);
}

void PracticeController::onGuideEvent(const PlaybackEvent& event) {
    if (m_disposed || !m_clock.held() || !m_transport.moving())
        return;
    if (const std::optional<double> p = m_clock.feed(event.updateTimeSec, event.updatePositionSec))
        openClock(*p);
}

void PracticeController::onGuidePosition(double p) {
    // While the run ends, the clock stands where the run was stopped: it is scored up to there.
    if (m_disposed || !m_transport.runsOn() || m_clock.held() || !std::isfinite(p) || m_guide.completed())
        return;
    if (m_clock.follow(p))
        m_transport.setPosition(p);
}

void PracticeController::onGuideState(const PlayerState& state) {
    if (m_disposed)
        return;
    if (m_guide.endsWith(state)) {
        m_transport.markGuideEnded();
        startDetached(finish());
    }
}

// A stored run and free singing record no take.
void PracticeController::padVoice(double g) {
    if (!m_replay.active() && !m_run.freeMode())
        m_take.padSilence(g);
}

} // namespace kiv
