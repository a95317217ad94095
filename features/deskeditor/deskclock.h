#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kiv {

// One single-shot timer on the event loop. UI thread only.
class DeskTimer {
public:
    virtual ~DeskTimer() = default;
    // Starts the timer anew: `fire` runs once, `delay` from now, unless the timer is stopped or
    // destroyed first.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Where the editor's screens take their time from: a clock in milliseconds that only measures
// the time between two events (a double click), and timers (the ruler's scrub throttle). Tests
// hand in one that they advance by hand. UI thread only.
class DeskClock {
public:
    virtual ~DeskClock() = default;
    virtual std::int64_t nowMs() const = 0;
    virtual std::unique_ptr<DeskTimer> makeTimer() = 0;
};

// The system's clock (monotonic, so that a corrected wall clock cannot make two presses look
// simultaneous) and QTimers.
class DeskSystemClock : public DeskClock {
public:
    std::int64_t nowMs() const override;
    std::unique_ptr<DeskTimer> makeTimer() override;
};

} // namespace kiv
