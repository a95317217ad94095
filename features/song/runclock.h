#pragma once

#include "core/base/clocksource.h"
#include "features/song/audioclockgate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kiv {

// The run clock of a practice run, in run seconds: held at an asked position until the guide's
// audio is seen to run (its playback events pass the gate, or a fallback fires), then a stopwatch
// from there that the guide's reported positions keep in step. Times and timers come from the
// ClockSource; the gate compares the events with `wallNow`, the wall clock that stamps them. UI
// thread, owned by the practice engine.
class RunClock {
public:
    // How long a held clock waits for usable events before it opens by the fallback.
    static constexpr std::chrono::milliseconds kGateFallback{2000};

    // `onFallback` gets the position to open at when a held clock's wait ran out; it opens the
    // clock (`open`) with whatever else the opening means to its owner.
    RunClock(std::shared_ptr<ClockSource> time, std::function<double()> wallNow,
             std::function<void(double)> onFallback);

    double nowSec() const;
    // Where the clock was last set; a held clock stands there.
    double baseSec() const;
    bool held() const { return m_held; }
    const AudioClockGate& gate() const { return m_gate; }

    // Runs from `us` at once: a run without a guide has no audio to wait for.
    void runFrom(std::int64_t us);
    // Holds at `us` with the gate armed, until usable events (`feed`) or the fallback after
    // kGateFallback open it.
    void holdForAudio(std::int64_t us);
    // The guide's playback event: the position to open at once the gate lets it through.
    std::optional<double> feed(double wall, double position);
    // Runs from `x` seconds now, held or not.
    void open(double x);
    // Held at `us` without the gate: a command moves the players and opens or arms it afterwards.
    void hold(std::int64_t us);
    // Neither held nor waiting any longer.
    void release();
    // Waits for no event or fallback any more, and stays held if it was.
    void stopWaiting();
    // The time shown stands from now on.
    void stop() { m_watch.stop(); }
    // Stands at `us` (a stopped clock shows it until it runs again).
    void setBase(std::int64_t us) { m_baseUs = us; }
    // A position reported by the guide: a large drift jumps there (answers true), a small one
    // pulls the clock a fifth of the way.
    bool follow(double p);

private:
    std::shared_ptr<ClockSource> m_time;
    std::function<double()> m_wallNow;
    std::function<void(double)> m_onFallback;
    std::int64_t m_baseUs = 0;
    Stopwatch m_watch;
    AudioClockGate m_gate;
    std::unique_ptr<ClockTimer> m_gateTimer;
    bool m_held = false;
};

} // namespace kiv
