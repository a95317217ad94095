/*
 * Starts a task without waiting for it, awaiting it inside a wrapper that swallows every exception
 * it throws.
 */
#include "desktasks.h"

namespace kiv {

namespace {
QCoro::Task<void> runToEnd(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
    }
}
} // namespace

void deskStartDetached(QCoro::Task<void> task) { runToEnd(std::move(task)); }

} // namespace kiv
