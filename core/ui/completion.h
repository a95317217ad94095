#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace kiv::detail {

// A value that arrives once and that any number of flows await: the answer of a page, of a dialog.
// Waiting flows go on from the event loop, never inside complete(), so that a flow which reacts by
// opening the next page or dialog does not run while the completer is still changing the screen.
// Shared by the completer and the waiters (std::shared_ptr), so either may go away first.
// UI thread only.
template <typename T> class Completion {
public:
    bool isDone() const { return m_done; }
    const T& value() const { return m_value; }

    // The first call sets the value and schedules every waiter; later calls change nothing.
    bool complete(T value) {
        if (m_done)
            return false;
        m_done = true;
        m_value = std::move(value);
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        return true;
    }

    struct Awaiter {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> waiter) { completion->m_waiters.push_back(waiter); }
        T await_resume() const { return completion->m_value; }
    };

private:
    bool m_done = false;
    T m_value{};
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Completes with the completion's value. The task holds the completion, not its completer.
template <typename T> QCoro::Task<T> awaitCompletion(std::shared_ptr<Completion<T>> completion) {
    typename Completion<T>::Awaiter awaiter{std::move(completion)};
    T value = co_await awaiter;
    co_return value;
}

} // namespace kiv::detail
