#pragma once

#include "testsupport/manualclock.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

// Tasks on test time: started now and looked at later, or run to their end while the test clock
// moves from one timer to the next.
namespace kiv::testing {

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result,
                          std::shared_ptr<bool> done, std::shared_ptr<std::exception_ptr> failure) {
    try {
        result->emplace(co_await task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}
inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::shared_ptr<bool> done,
                                     std::shared_ptr<std::exception_ptr> failure) {
    try {
        co_await task;
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// A task started now that the test looks at later.
class Started {
public:
    explicit Started(QCoro::Task<void> task)
        : m_done(std::make_shared<bool>(false)), m_failure(std::make_shared<std::exception_ptr>()),
          m_runner(
              std::make_shared<QCoro::Task<void>>(detail::captureVoid(std::move(task), m_done, m_failure))) {}
    bool done() const { return *m_done; }
    // Lets test time pass until the task has ended, and rethrows what it threw.
    void finish(ManualClock& clock) {
        runUntil(clock, [this] { return *m_done; });
        if (*m_failure)
            std::rethrow_exception(*m_failure);
    }

private:
    std::shared_ptr<bool> m_done;
    std::shared_ptr<std::exception_ptr> m_failure;
    std::shared_ptr<QCoro::Task<void>> m_runner;
};

// Runs a task to its end on test time and answers its value.
template <typename T> T run(ManualClock& clock, QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    auto runner = detail::capture(std::move(task), result, done, failure);
    runUntil(clock, [&] { return *done; });
    if (*failure)
        std::rethrow_exception(*failure);
    return std::move(**result);
}

inline void run(ManualClock& clock, QCoro::Task<void> task) {
    Started(std::move(task)).finish(clock);
}

} // namespace kiv::testing
