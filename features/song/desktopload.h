#pragma once

#include "core/audio/audioplayer.h"
#include "core/base/clocksource.h"
#include "core/base/usererror.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kiv {

// The player reported an error while it loaded, and the load did not succeed in the grace after
// it. `message()` is the player's reason.
class DesktopLoadFailure : public UserError {
public:
    using UserError::UserError;
};

// The load neither succeeded nor failed in time.
class DesktopLoadTimeout : public UserError {
public:
    using UserError::UserError;
};

// How long a load may take in all, and how long it may still succeed after an error event.
inline constexpr std::chrono::milliseconds kDesktopLoadTimeout{10'000};
inline constexpr std::chrono::milliseconds kDesktopLoadGrace{1'500};

// Guards a player's `load` against a player that never answers. The answer is the load's own
// (its value or its failure), unless before it:
// - an event on `errors` came and the load did not answer within 1500 ms after it: fails with
//   DesktopLoadFailure of the error's message, or "код " and its code when it has none (only the
//   first event counts; later ones start no second grace);
// - 10 s passed: fails with DesktopLoadTimeout.
// Once it has answered, the timers stop and `errors` is no longer listened to; a load that
// answers later is let go. Timers run on `clock`. UI thread.
QCoro::Task<std::optional<double>> guardDesktopLoad(QCoro::Task<std::optional<double>> load,
                                                    PlayerStream<PlayerError>& errors,
                                                    std::shared_ptr<ClockSource> clock);

// Waits for `task`, but at most `limit` on `clock`; its failure is ignored. The task runs on to
// its end when the wait gives up.
QCoro::Task<void> awaitAtMost(QCoro::Task<void> task, std::shared_ptr<ClockSource> clock,
                              std::chrono::microseconds limit);

} // namespace kiv
