#pragma once

#include "core/audio/audioplayer.h"
#include "core/base/tasks.h"

#include <QFile>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

// What the parts of a practice run that own a player or a file do alike.
namespace kiv::runparts {

namespace detail {
inline QCoro::Task<void> play(std::shared_ptr<AudioPlayer> player) {
    co_await player->play();
}
} // namespace detail

// Starts `player` without waiting; a failure is ignored. The start holds its own share of the
// player until the player answers: the part that owns the player may go meanwhile.
inline void playDetached(std::shared_ptr<AudioPlayer> player) {
    startDetached(detail::play(std::move(player)));
}

// The file at `path` is no longer the part's, and is deleted; a failure is ignored.
inline void deleteFile(std::optional<QString>& path) {
    const std::optional<QString> old = std::exchange(path, std::nullopt);
    if (old && !old->isEmpty())
        QFile::remove(*old);
}

} // namespace kiv::runparts
