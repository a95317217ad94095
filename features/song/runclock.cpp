/*
 * Keeps run time as a base in microseconds plus a stopwatch's elapsed time, so each setter moves
 * the base and restarts, resets or leaves the watch. A clock held for audio arms the gate and a
 * one-shot fallback timer, and whichever comes first leads the owner to `open`, which cancels the
 * timer. While running, guide positions either replace the base or nudge it.
 */
#include "features/song/runclock.h"

#include "features/song/practicetiming.h"

#include <cmath>
#include <utility>

namespace kiv {

namespace {

using practicetiming::durationUs;
using practicetiming::seconds;

// Beyond this the clock jumps to the guide's position; below it each report pulls the clock a
// fifth of the way.
constexpr double kDriftJumpSec = 0.2;
constexpr double kDriftPull = 0.2;

} // namespace

RunClock::RunClock(std::shared_ptr<ClockSource> time, std::function<double()> wallNow,
                   std::function<void(double)> onFallback)
    : m_time(std::move(time)), m_wallNow(std::move(wallNow)), m_onFallback(std::move(onFallback)),
      m_watch(*m_time) {}

double RunClock::nowSec() const {
    return seconds(m_baseUs + m_watch.elapsedUs());
}

double RunClock::baseSec() const {
    return seconds(m_baseUs);
}

void RunClock::runFrom(std::int64_t us) {
    m_baseUs = us;
    m_watch.restart();
}

void RunClock::holdForAudio(std::int64_t us) {
    m_baseUs = us;
    m_watch.reset();
    m_held = true;
    m_gate.arm(m_wallNow(), seconds(us));
    // An earlier hold's timer is dropped first, so only this hold's fallback can fire.
    m_gateTimer.reset();
    m_gateTimer = m_time->startTimer(kGateFallback, TimerMode::once, [this] {
        // Opening, holding again or releasing changes `m_held` or drops the timer, so a late
        // firing reports nothing.
        if (m_held)
            m_onFallback(m_gate.fallback(m_wallNow()));
    });
}

std::optional<double> RunClock::feed(double wall, double position) {
    return m_gate.feed(wall, position);
}

void RunClock::open(double x) {
    m_gateTimer.reset();
    m_held = false;
    m_baseUs = durationUs(x);
    m_watch.restart();
}

void RunClock::hold(std::int64_t us) {
    stopWaiting();
    m_held = true;
    m_baseUs = us;
    m_watch.reset();
}

void RunClock::release() {
    stopWaiting();
    m_held = false;
}

void RunClock::stopWaiting() {
    m_gateTimer.reset();
    m_gate.disarm();
}

bool RunClock::follow(double p) {
    const double x = p - nowSec();
    // Example: nowSec 10.0 and p 10.5 gives a drift of 0.5, past 0.2, so the base becomes 10.5 and
    // the watch restarts from zero.
    if (std::abs(x) > kDriftJumpSec) {
        m_baseUs = durationUs(p);
        m_watch.restart();
        return true;
    }
    // Example: nowSec 10.0 and p 10.1 adds 0.02 s (20000 us) to the base, leaving the watch
    // running.
    m_baseUs += durationUs(x * kDriftPull);
    return false;
}

} // namespace kiv
