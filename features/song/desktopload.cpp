/*
 * Races an asynchronous load against timers on a ClockSource and against the player's error
 * stream, all reporting into one shared Completion. `guardDesktopLoad` builds a LoadGuard, starts
 * the time-out, subscribes to errors, starts `feedLoad` without awaiting it and returns
 * `awaitGuard`, whose frame owns the guard until an answer comes. `awaitAtMost` follows the same
 * pattern with a bool completion and one timer, and ignores which side finished.
 */
#include "features/song/desktopload.h"

#include "core/ui/completion.h"

#include <exception>
#include <utility>

namespace kiv {

namespace {

// The one-shot answer of a guarded load: whichever of the load, the grace and the time-out
// comes first.
struct LoadOutcome {
    std::optional<double> length;
    std::exception_ptr error;
};
using LoadCompletion = detail::Completion<LoadOutcome>;

// Everything one guarded load keeps alive while it waits.
struct LoadGuard {
    std::shared_ptr<ClockSource> clock;
    std::shared_ptr<LoadCompletion> done = std::make_shared<LoadCompletion>();
    std::unique_ptr<ClockTimer> graceTimer;
    std::unique_ptr<ClockTimer> timeout;
    PlayerSubscription errors;
};

LoadOutcome failure(std::exception_ptr error) {
    LoadOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

QCoro::Task<void> feedLoad(QCoro::Task<std::optional<double>> load, std::shared_ptr<LoadCompletion> done) {
    LoadOutcome outcome;
    try {
        outcome.length = co_await load;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    done->complete(outcome);
}

// Stopping the timers and the subscription here means no later error or tick can start a new grace
// or reach the completion after the answer.
QCoro::Task<std::optional<double>> awaitGuard(std::shared_ptr<LoadGuard> guard) {
    LoadCompletion::Awaiter awaiter{guard->done};
    const LoadOutcome outcome = co_await awaiter;
    guard->graceTimer.reset();
    guard->timeout.reset();
    guard->errors.cancel();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    const std::optional<double> length = outcome.length;
    co_return length;
}

QCoro::Task<void> feedTask(QCoro::Task<void> task, std::shared_ptr<detail::Completion<bool>> done) {
    try {
        co_await task;
    } catch (...) {
    }
    done->complete(true);
}

QCoro::Task<void> awaitFlag(std::shared_ptr<detail::Completion<bool>> done,
                            std::unique_ptr<ClockTimer> limit) {
    detail::Completion<bool>::Awaiter awaiter{done};
    co_await awaiter;
    limit.reset();
}

} // namespace

QCoro::Task<std::optional<double>> guardDesktopLoad(QCoro::Task<std::optional<double>> load,
                                                    PlayerStream<PlayerError>& errors,
                                                    std::shared_ptr<ClockSource> clock) {
    // Set up before the load can answer, and outside a coroutine: the stream is borrowed only here.
    auto guard = std::make_shared<LoadGuard>();
    guard->clock = clock;
    const std::shared_ptr<LoadCompletion> done = guard->done;
    // The timer callbacks capture only `done`, not the guard, so the guard that owns its timers
    // forms no ownership cycle with them.
    guard->timeout = clock->startTimer(kDesktopLoadTimeout, TimerMode::once, [done] {
        done->complete(failure(
            std::make_exception_ptr(DesktopLoadTimeout(QStringLiteral("проигрыватель не ответил за 10 с")))));
    });
    const std::weak_ptr<LoadGuard> weakGuard = guard;
    // The stream carries only the player's own errors; each has a message or a code.
    guard->errors = errors.listen([weakGuard](const PlayerError& error) {
        // A weak reference, because the subscription lives in the guard and a strong one would
        // keep the guard alive through its own member. A set graceTimer means an earlier error
        // already started the grace.
        const std::shared_ptr<LoadGuard> guard = weakGuard.lock();
        if (!guard || guard->done->isDone() || guard->graceTimer)
            return;
        const QString message =
            error.message.isEmpty() ? QStringLiteral("код ") + QString::number(error.code) : error.message;
        const std::shared_ptr<LoadCompletion> done = guard->done;
        guard->graceTimer = guard->clock->startTimer(kDesktopLoadGrace, TimerMode::once, [done, message] {
            done->complete(failure(std::make_exception_ptr(DesktopLoadFailure(message))));
        });
    });
    // Not awaited here: its outcome reaches the caller only through `done`.
    feedLoad(std::move(load), done);
    return awaitGuard(std::move(guard));
}

QCoro::Task<void> awaitAtMost(QCoro::Task<void> task, std::shared_ptr<ClockSource> clock,
                              std::chrono::microseconds limit) {
    auto done = std::make_shared<detail::Completion<bool>>();
    std::unique_ptr<ClockTimer> timer =
        clock->startTimer(limit, TimerMode::once, [done] { done->complete(false); });
    feedTask(std::move(task), done);
    return awaitFlag(std::move(done), std::move(timer));
}

} // namespace kiv
