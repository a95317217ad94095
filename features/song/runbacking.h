#pragma once

#include "core/audio/audioplayer.h"
#include "core/base/clocksource.h"
#include "core/base/knownfolders.h"
#include "features/song/concertbacking.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kiv {

class MediaService;

// The backing track of a practice run (the accompaniment, "минус"): its player, the file it plays
// (decoded once into the backing cache, backingcache.h), its volume and, in concert mode, the
// concert channel that plays an accepted backing instead of the player. It plays at the run's
// speed and key; backing file time is run time x speed.
//
// Owned by the practice engine, UI thread. Its tasks touch it after their waits: the caller keeps
// it alive until they end (the engine holds itself across them) and, for `load`, says through
// `gone` when the owner was disposed meanwhile.
class RunBacking {
public:
    RunBacking(std::shared_ptr<AudioPlayer> player, std::shared_ptr<ConcertChannel> channel, double speed,
               int transpose);

    // Decodes `path` into the backing cache (or takes it from there) and loads it into the
    // player; a damaged cached decode (one the player cannot load, or one shorter than its source
    // as the media service probes it) is deleted and decoded again once, and one that will not
    // load, or cannot be deleted, gives way to the source. In concert mode the loaded file is
    // offered to the concert channel. Answers the singer's error text when not even the source
    // loads, none otherwise. Stops at the first wait after which `gone` holds, leaving the rest as
    // it stands.
    struct Loaded {
        bool abandoned = false;
        std::optional<QString> error;
    };
    QCoro::Task<Loaded> load(QString path, KnownFolders* folders, MediaService* media,
                             std::shared_ptr<ClockSource> time, std::function<bool()> gone);
    // The chosen file and its name are shown from now on, while it loads.
    void beginLoad(const QString& path, const QString& name);
    void endLoad() { m_loading = false; }
    // No backing any more: the player stops.
    QCoro::Task<void> clear();
    // The player's volume, then the concert channel's unless `gone` holds by then.
    QCoro::Task<void> setVolume(double v, std::function<bool()> gone);
    void presetVolume(double v) { m_volume = v; }

    // The run's speed, key and volume (before it plays), its moves, start and pause, `t` in run
    // seconds. Without a backing they do nothing but the pause, which pauses the player anyway.
    QCoro::Task<void> configure();
    QCoro::Task<void> seekTo(double t);
    void play();
    QCoro::Task<void> pause();

    // The length in run seconds; none while the player does not know it.
    std::optional<double> durationSec() const;

    const std::shared_ptr<AudioPlayer>& player() const { return m_player; }
    ConcertBacking& concert() { return m_concert; }
    const std::optional<QString>& path() const { return m_path; }
    const std::optional<QString>& source() const { return m_source; }
    const std::optional<QString>& name() const { return m_name; }
    double volume() const { return m_volume; }
    bool concertMode() const { return m_concertMode; }
    bool concertReady() const { return m_concertReady; }
    bool loading() const { return m_loading; }
    bool cached() const { return m_cached; }

private:
    // Tests hand the engine a backing that its player has loaded, and turn concert mode on.
    friend struct PracticeControllerProbe;

    // Why a load failed. (A member, not a file-local type: the load's coroutine frame holds one.)
    enum class LoadFault { none, timeout, playerError, other };

    std::int64_t positionUs(double t) const;
    double pitchRatio() const;
    bool viaConcert() const { return m_concertMode && m_concertReady; }
    QCoro::Task<void> stopAfterFailedLoad(std::shared_ptr<ClockSource> time);

    std::shared_ptr<AudioPlayer> m_player;
    ConcertBacking m_concert;
    double m_speed;
    int m_transpose;
    std::optional<QString> m_path;   // the file the player plays
    std::optional<QString> m_source; // the file as chosen
    std::optional<QString> m_name;
    double m_volume = 0.8;
    bool m_concertMode = false;
    bool m_concertReady = false;
    bool m_loading = false;
    bool m_cached = false;
};

} // namespace kiv
