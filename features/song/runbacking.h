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
    // player. A damaged cache entry (one that holds less than its WAV header promises, or one the
    // player cannot load) is deleted and decoded again once; a decode of this choice is taken as
    // the media service answered it, and one that will not load, or an entry that cannot be
    // deleted, gives way to the source. In concert mode the loaded file is offered to the concert
    // channel. Answers the singer's error text when not even the source loads, none otherwise.
    // Stops at the first wait after which `gone` holds, leaving the rest as it stands.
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

    // (Members, not file-local types: the load's coroutine frame holds them.)
    // Why a load failed.
    enum class LoadFault { none, timeout, playerError, other };
    // One load of a file into the player: its fault, and whether the player took the file before
    // a later step failed.
    struct Attempt {
        LoadFault fault = LoadFault::none;
        bool loaded = false;
        QString reason;
    };
    // The decode that a choice loads; none when the source itself plays. `fresh` when it was
    // decoded in this choice.
    struct Decode {
        std::optional<QString> file;
        bool fresh = false;
    };

    // Finding the file to play. First: the cache entry of `path` unless it was cut short, which
    // is deleted (or, when it cannot be, the source plays at once); otherwise a new decode.
    static QCoro::Task<Decode> findDecode(KnownFolders* folders, MediaService* media, QString path);
    // After `failed` would not load: it is deleted, and an entry found in the cache is decoded
    // again once; a decode of this choice, or an entry that stays, gives way to the source.
    static QCoro::Task<Decode> replaceFailed(KnownFolders* folders, MediaService* media, QString path,
                                             Decode failed);
    // Loading it: the guarded load, then the volume chosen by then; a player that failed the load
    // is stopped. Nothing is done after a wait after which `gone` holds.
    QCoro::Task<Attempt> loadFile(QString file, std::shared_ptr<ClockSource> time,
                                  std::function<bool()> gone);
    // Offers the loaded file to the concert channel; false when `gone` held after a wait.
    QCoro::Task<bool> offerToConcert(QString file, std::function<bool()> gone);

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
