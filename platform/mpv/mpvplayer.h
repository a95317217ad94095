#pragma once

#include "core/audio/audioplayer.h"
#include "platform/mpv/mpvlibrary.h"

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kiv {

// How the players' libmpv instances are set up.
struct MpvPlayerSettings {
    QString audioOutput; // libmpv's "ao" (tests use "null"); empty: libmpv's own choice
    QString mediaTitle;  // "audio-client-name", the name in the sound mixer; empty: libmpv's
};

// A player on its own libmpv instance, used for audio only: no video, no cover art, no
// configuration files, scripts, youtube-dl, terminal or input bindings, and only local files with
// their references not followed (no playlists, EDL or cue sheets).
//
// Every libmpv call of every player runs on one worker thread, one at a time and in the order the
// operations were made: that queue is the process-wide lock, and keeps the event loop free. The
// instance's events are drained on the worker too and become the streams on the player's thread.
// Made by MpvPlayerFactory; used on the thread that made it.
class MpvPlayer final : public QObject, public AudioPlayer {
public:
    static std::shared_ptr<MpvPlayer> create(const MpvLibrary& library, const MpvPlayerSettings& settings);
    ~MpvPlayer() override;

    QCoro::Task<void> setProperty(QString name, QString value) override;
    QCoro::Task<QString> property(QString name) override;
    QCoro::Task<void> command(QStringList args) override;
    QCoro::Task<void> open(QString path) override;
    QCoro::Task<std::optional<double>> load(QString path) override;
    QCoro::Task<void> dispose() override;
    bool disposed() const override { return m_disposed; }

    PlayerState state() const override { return PlayerState{!m_paused, processingState()}; }
    double positionSec() const override { return m_position; }
    std::optional<double> durationSec() const override { return m_duration; }

    // Implementation details shared with the worker thread (defined in the source file).
    struct Core;
    struct Notice;

private:
    struct LoadOutcome {
        std::optional<PlayerError> failure;
        std::optional<double> durationSec;
    };

    MpvPlayer(const MpvLibrary& library, const MpvPlayerSettings& settings);

    QCoro::Task<std::int64_t> openEntry(QString path);
    void apply(const std::vector<Notice>& notices);
    void settle(std::int64_t entry, LoadOutcome outcome);
    void failWaitingLoads();
    QFuture<void> releaseCore();
    ProcessingState processingState() const;
    void throwIfDisposed() const;

    std::shared_ptr<Core> m_core;
    bool m_disposed = false;

    // What the events said so far.
    double m_position = 0;
    std::optional<double> m_duration;
    bool m_paused = true;
    bool m_endReached = false;
    bool m_idle = true;
    bool m_loading = false;
    std::int64_t m_currentEntry = -1;

    // Loads by libmpv's playlist entry: outcomes that came before their `load` looked, and loads
    // that wait for theirs.
    std::map<std::int64_t, LoadOutcome> m_outcomes;
    std::map<std::int64_t, QPromise<LoadOutcome>> m_waitingLoads;
};

} // namespace kiv
