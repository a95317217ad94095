#pragma once

#include "core/base/clocksource.h"

#include <cstdint>
#include <optional>

namespace kiv {

// The clock of the editor's playback engine: the editor position in seconds that every player
// follows. It stands at an anchor, or runs from it on a stopwatch of wall time at the tempo
// factor. Its generation is raised by every start, pause, seek while paused and by disposal, so
// that work begun under an older one stops at its next look. It also keeps what the players
// showed of themselves when unpaused: the start latency estimate and the output a player still
// held after a seek. UI thread, owned by the engine (DeskAudio), which says when it runs.
class DeskClock {
public:
    static constexpr double kMinSpeed = 0.1;
    static constexpr double kMaxSpeed = 2.0;
    // The start latency assumed before any start was measured.
    static constexpr double kInitialLatencySec = 0.075;

    // The source must outlive the clock.
    explicit DeskClock(const ClockSource& time) : m_watch(time) {}

    // The anchor plus the stopwatch's seconds × the speed while running; the anchor otherwise.
    double positionSec() const;
    double anchorSec() const { return m_anchorSec; }
    bool running() const { return m_running; }
    double speed() const { return m_speed; }
    std::int64_t generation() const { return m_generation; }
    // Wall microseconds since the clock last started or jumped (0 while it stands).
    std::int64_t sinceStartUs() const { return m_watch.elapsedUs(); }
    // Wall seconds between unpausing a player and its audio moving, as estimated so far.
    double latencySec() const { return m_latencySec; }
    // Wall seconds of sound a player's output still held when it was unpaused after a seek.
    double heldOutputSec() const { return m_heldOutputSec; }

    // Runs from `positionSec` now.
    void start(double positionSec);
    // A start after the latency estimate, `sinceUnpauseSec` after the players were unpaused:
    // runs from the anchor plus what the sound has played since it began.
    void startByLatency(double sinceUnpauseSec);
    // A restart lines the players up: a new generation, standing at `positionSec` (at least 0)
    // until it is started. Answers the new generation.
    std::int64_t hold(double positionSec);
    // A pause: stands where it is now, in a new generation.
    void stop();
    // A seek while paused: stands at `positionSec`, in a new generation.
    void moveTo(double positionSec);
    // Disposal: stands, in a new generation that nothing waits for.
    void halt();
    // A new tempo factor (clamped to kMinSpeed..kMaxSpeed), continuing from `positionSec` without
    // a jump.
    void setSpeed(double factor, double positionSec);

    // The reference player implied `referenceSec` when the clock showed `clockAtReadSec`,
    // `sinceReadSec` of wall time ago: a drift above 0.25 s of wall time jumps there, one above
    // 15 ms is pulled 30 % of the way, a smaller one is left alone.
    void follow(double referenceSec, double clockAtReadSec, double sinceReadSec);
    // A start measured `measuredSec` after its unpause: the estimate becomes the mean of the old
    // one and the measurement (one slightly early counts as none); a measurement outside
    // -0.05..0.5 s is a bad one and changes nothing.
    void measuredStart(double measuredSec);
    // A player asked for `targetPositionSec` reported `reportedSec` right after its seek: when
    // that is behind the target by the output it still holds, remember that time and answer
    // true.
    bool noteHeldOutput(double targetPositionSec, std::optional<double> reportedSec);

private:
    double m_anchorSec = 0;
    Stopwatch m_watch;
    bool m_running = false;
    std::int64_t m_generation = 0;
    double m_latencySec = kInitialLatencySec;
    double m_heldOutputSec = 0;
    double m_speed = 1;
};

} // namespace kiv
