/*
 * Wraps a task in a coroutine that awaits it and swallows any exception it throws.
 */
#include "tasks.h"

namespace kiv {

namespace {
QCoro::Task<void> runToEnd(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
    }
}
} // namespace

void startDetached(QCoro::Task<void> task) {
    runToEnd(std::move(task));
}

} // namespace kiv
