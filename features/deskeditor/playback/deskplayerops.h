#pragma once

#include "features/deskeditor/playback/deskvoice.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

// The operations of the playback engine on its players, each with every failure ignored: a player
// that refuses one, or was disposed meanwhile, leaves the engine's flows to their next look. Each
// holds its player until it has finished. UI thread.
namespace kiv::deskplayer {

// Sets a property; a failure is ignored.
QCoro::Task<void> setNative(DeskPlayer player, QString name, QString value);
// The player's pause or play.
QCoro::Task<void> setPaused(DeskPlayer player, bool paused);
// The player's seek: a position below 0 or not finite goes to 0.
QCoro::Task<void> seek(DeskPlayer player, double positionSec);
// A property's text without surrounding white space; none when the read fails.
QCoro::Task<std::optional<QString>> readText(DeskPlayer player, QString name);
// "time-pos" as a finite number of seconds; none when it cannot be read or parsed.
QCoro::Task<std::optional<double>> readPosition(DeskPlayer player);
// Disposes each player in turn.
QCoro::Task<void> disposeAll(std::vector<DeskPlayer> players);

} // namespace kiv::deskplayer
