#pragma once

#include <chrono>
// moc cannot parse <coroutine>, and headers of QObjects include this one.
#ifndef Q_MOC_RUN
#include <coroutine>
#endif
#include <cstdint>
#include <functional>
#include <memory>

// Time for code that measures or waits: a monotonic clock, timers and sleeps on the event loop,
// all from one injectable source, so that tests can drive time by hand and stay deterministic.
//
// Threads: a source, its timers and its sleeps belong to the thread whose event loop runs them
// (the UI thread).
namespace kiv {

// A running timer of a ClockSource. Destroying it cancels it, also from inside its own callback.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

enum class TimerMode {
    once,      // fires once
    repeating, // fires every interval until cancelled
};

class ClockSource {
public:
    virtual ~ClockSource() = default;

    // Microseconds on a monotonic clock, from an arbitrary origin.
    virtual std::int64_t nowUs() const = 0;

    // Calls `fire` from the event loop `interval` from now, and again every `interval` when
    // repeating, until the returned timer is destroyed. A real source rounds up to its
    // resolution (1 ms).
    [[nodiscard]] virtual std::unique_ptr<ClockTimer>
    startTimer(std::chrono::microseconds interval, TimerMode mode, std::function<void()> fire) = 0;
};

// The machine's monotonic clock and precise Qt timers. One shared instance.
std::shared_ptr<ClockSource> systemClockSource();

// Wall time measured on a source, in microseconds: zero and stopped until started.
class Stopwatch {
public:
    explicit Stopwatch(const ClockSource& clock) : m_clock(&clock) {}

    // From zero, running.
    void restart() {
        m_startUs = m_clock->nowUs();
        m_stoppedUs = 0;
        m_running = true;
    }
    // Keeps the time shown.
    void stop() {
        m_stoppedUs = elapsedUs();
        m_running = false;
    }
    // Zero, stopped.
    void reset() {
        m_stoppedUs = 0;
        m_running = false;
    }

    bool running() const { return m_running; }
    std::int64_t elapsedUs() const { return m_running ? m_clock->nowUs() - m_startUs : m_stoppedUs; }
    double elapsedSec() const { return static_cast<double>(elapsedUs()) / 1e6; }

private:
    const ClockSource* m_clock;
    std::int64_t m_startUs = 0;
    std::int64_t m_stoppedUs = 0;
    bool m_running = false;
};

// `co_await sleepFor(clock, duration)`: the coroutine goes on from the event loop once
// `duration` has passed on `clock`; at once for a duration of zero or less. The source must
// outlive the wait.
class SleepAwaiter {
public:
    SleepAwaiter(ClockSource& clock, std::chrono::microseconds duration)
        : m_clock(&clock), m_duration(duration) {}

    bool await_ready() const noexcept { return m_duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> waiting) {
        m_timer = m_clock->startTimer(m_duration, TimerMode::once, [waiting] { waiting.resume(); });
    }
    void await_resume() noexcept { m_timer.reset(); }

private:
    ClockSource* m_clock;
    std::chrono::microseconds m_duration;
    std::unique_ptr<ClockTimer> m_timer;
};

inline SleepAwaiter sleepFor(ClockSource& clock, std::chrono::microseconds duration) {
    return SleepAwaiter(clock, duration);
}

} // namespace kiv
