/*
 * Runs a QCoro task to its end in a nested QEventLoop. A settle coroutine awaits the task, puts
 * its value or exception into waitFor's locals, marks it done and quits the loop; waitFor starts
 * that coroutine and enters the loop only when the task did not already end.
 */
#pragma once

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace kiv::testing {

namespace detail {
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error,
                         bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> settle(QCoro::Task<void>& task, std::exception_ptr& error, bool& done,
                                QEventLoop& loop) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs the event loop until `task` has finished and answers its value, rethrowing what it threw.
// (QCoro's own waitFor never returns when the task throws.)
template <typename T> T waitFor(QCoro::Task<T>& task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::settle(task, error, done, loop);
        // A task that never suspends has ended before this check, and its quit() came while no
        // loop ran, so exec() would then never return.
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto runner = detail::settle(task, result, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// Takes a temporary task too; it lives until the full expression ends, past the loop.
template <typename T> T waitFor(QCoro::Task<T>&& task) {
    return kiv::testing::waitFor<T>(task);
}

} // namespace kiv::testing
