#pragma once

#include "testsupport/clockplayer.h"
#include "testsupport/manualclock.h"

#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

// Test time for the playback engine: tasks run on the test clock, which its players
// (ClockPlayer) play on.
namespace kiv::testing {

namespace detail {
inline QCoro::Task<void> markDone(QCoro::Task<void> task, std::shared_ptr<bool> done,
                                  std::shared_ptr<std::exception_ptr> failure) {
    try {
        co_await task;
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// A task started earlier that the test waits for later.
class Pending {
public:
    explicit Pending(QCoro::Task<void> task)
        : m_done(std::make_shared<bool>(false)), m_failure(std::make_shared<std::exception_ptr>()) {
        m_runner = std::make_shared<QCoro::Task<void>>(detail::markDone(std::move(task), m_done, m_failure));
    }
    bool done() const { return *m_done; }
    void wait(ManualClock& clock) {
        runUntil(clock, [this] { return *m_done; });
        if (*m_failure)
            std::rethrow_exception(*m_failure);
    }

private:
    std::shared_ptr<bool> m_done;
    std::shared_ptr<std::exception_ptr> m_failure;
    std::shared_ptr<QCoro::Task<void>> m_runner;
};

// Runs a task to its end on test time.
inline void run(ManualClock& clock, QCoro::Task<void> task) {
    Pending pending(std::move(task));
    pending.wait(clock);
}

} // namespace kiv::testing
