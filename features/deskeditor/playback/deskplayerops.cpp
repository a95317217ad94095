/*
 * Wraps each player call in a coroutine that catches `std::exception`, so callers can await them
 * in sequence without one failing player stopping the rest. `readPosition` builds on `readText`,
 * which trims the property text, and `disposeAll` awaits each dispose in turn.
 */
#include "features/deskeditor/playback/deskplayerops.h"

#include <cmath>
#include <exception>

namespace kiv::deskplayer {

QCoro::Task<void> setNative(DeskPlayer player, QString name, QString value) {
    try {
        // Only `std::exception` is caught; any other thrown type still propagates to the awaiting
        // caller.
        co_await player->setProperty(name, value);
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> setPaused(DeskPlayer player, bool paused) {
    try {
        if (paused)
            co_await player->pause();
        else
            co_await player->play();
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> seek(DeskPlayer player, double positionSec) {
    try {
        co_await player->seek(positionSec);
    } catch (const std::exception&) {
    }
}

QCoro::Task<std::optional<QString>> readText(DeskPlayer player, QString name) {
    try {
        const QString text = co_await player->property(name);
        const QString trimmed = text.trimmed();
        // Answers the text even when trimming leaves it empty; only a failed read gives none.
        co_return trimmed;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<double>> readPosition(DeskPlayer player) {
    const QString timePos = QStringLiteral("time-pos");
    const std::optional<QString> text = co_await readText(player, timePos);
    if (!text)
        co_return std::nullopt;
    bool ok = false;
    const double value = text->toDouble(&ok);
    // Text that does not parse, or parses to infinity or not a number, gives none rather than a
    // position.
    if (!ok || !std::isfinite(value))
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<void> disposeAll(std::vector<DeskPlayer> players) {
    // Players are disposed one after another; a failing one is skipped and the next is still
    // disposed.
    for (const DeskPlayer& player : players) {
        try {
            co_await player->dispose();
        } catch (const std::exception&) {
        }
    }
}

} // namespace kiv::deskplayer
