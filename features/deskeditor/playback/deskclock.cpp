#include "features/deskeditor/playback/deskclock.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// A measured latency outside this is a bad measurement. A start measured slightly before the
// unpause (the player reports its position in coarse steps, libmpv's null output in 50 ms ones)
// is a start without latency.
constexpr double kMaxLatencySec = 0.5;
constexpr double kMaxEarlyStartSec = 0.05;

// A player reports a position this far behind its seek target at most for the output it still
// holds; a reading further off is no such delay and is not trusted.
constexpr double kMaxHeldOutputSec = 0.5;

// Drifts of the clock from the reference above 15 ms are pulled 30 % of the way per look, above
// 250 ms jumped.
constexpr double kJumpDriftSec = 0.25;
constexpr double kPullDriftSec = 0.015;
constexpr double kPullFraction = 0.3;

} // namespace

double DeskClock::positionSec() const {
    if (m_running)
        return m_anchorSec + m_watch.elapsedSec() * m_speed;
    return m_anchorSec;
}

void DeskClock::start(double positionSec) {
    m_anchorSec = positionSec;
    m_watch.restart();
    m_running = true;
}

void DeskClock::startByLatency(double sinceUnpauseSec) {
    start(m_anchorSec + std::max(sinceUnpauseSec - m_latencySec, 0.0) * m_speed);
}

std::int64_t DeskClock::hold(double positionSec) {
    ++m_generation;
    m_running = false;
    m_watch.reset();
    m_anchorSec = std::max(positionSec, 0.0);
    return m_generation;
}

void DeskClock::stop() {
    m_anchorSec = positionSec();
    m_running = false;
    ++m_generation;
    m_watch.stop();
}

void DeskClock::moveTo(double positionSec) {
    ++m_generation;
    m_anchorSec = positionSec;
}

void DeskClock::halt() {
    ++m_generation;
    m_running = false;
}

void DeskClock::setSpeed(double factor, double positionSec) {
    m_speed = std::clamp(factor, kMinSpeed, kMaxSpeed);
    m_anchorSec = positionSec;
    if (m_running)
        m_watch.restart();
}

void DeskClock::follow(double referenceSec, double clockAtReadSec, double sinceReadSec) {
    const double leadSec = referenceSec - clockAtReadSec;
    const double driftSec = leadSec / m_speed;
    if (std::abs(driftSec) > kJumpDriftSec)
        start(referenceSec + sinceReadSec * m_speed);
    else if (std::abs(driftSec) > kPullDriftSec)
        m_anchorSec += kPullFraction * leadSec;
}

void DeskClock::measuredStart(double measuredSec) {
    if (measuredSec > -kMaxEarlyStartSec && measuredSec < kMaxLatencySec)
        m_latencySec = (m_latencySec + std::max(measuredSec, 0.0)) / 2;
}

bool DeskClock::noteHeldOutput(double targetPositionSec, std::optional<double> reportedSec) {
    if (!reportedSec || targetPositionSec < 0 || *reportedSec > targetPositionSec ||
        *reportedSec < targetPositionSec - kMaxHeldOutputSec)
        return false;
    m_heldOutputSec = (targetPositionSec - *reportedSec) / m_speed;
    return true;
}

} // namespace kiv
