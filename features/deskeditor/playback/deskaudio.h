#pragma once

#include "core/audio/audioplayer.h"
#include "core/base/clocksource.h"
#include "core/base/knownfolders.h"
#include "features/deskeditor/playback/deskclock.h"
#include "features/deskeditor/playback/deskdiscipline.h"
#include "features/deskeditor/playback/deskguiderender.h"
#include "features/deskeditor/playback/deskguidevoice.h"
#include "features/deskeditor/playback/deskplayback.h"
#include "features/deskeditor/playback/desksilence.h"
#include "features/deskeditor/playback/desktrackplayers.h"
#include "features/deskeditor/playback/deskvoice.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {

// The editor's playback engine: a synthesised guide of the drawn notes and one player per audio
// track, all kept on one clock (the editor position in seconds) while tempo, key, offset and
// volumes change. Every player is started, positioned and paused by the engine itself; the
// clock is taken from the first player heard moving, and a check every 100 ms re-joins players
// that stopped or drifted and pulls the clock towards the guide (or the first track).
//
// Made by `create` and held by std::shared_ptr: each flow keeps the engine alive until it ends,
// also after `dispose`. UI thread only; the guide is rendered in a background computation that
// gets a copy of the notes. Every time, timer and wait comes from the ClockSource. The guide's
// temporary files live in the private temporary folder and are deleted by the engine.
//
// The engine is a face over parts that own its state, each with its rules: the clock
// (deskclock.h), the players' discipline with the joins and strikes (deskdiscipline.h), the guide's
// render and debounce (deskguiderender.h), the guide as it plays (deskguidevoice.h), the track
// players (desktrackplayers.h) and the silent output stream (desksilence.h). The flows that need
// more than one part are the engine's own: deskaudio.cpp (guide, tracks, tempo and key, offset,
// volumes, silence, disposal) and deskaudioclock.cpp (start, pause, seek, joins, discipline).
class DeskAudio final : public DeskPlayback, public std::enable_shared_from_this<DeskAudio> {
    struct Passkey {};

public:
    // The factory and the folders must outlive the engine and its flows.
    static std::shared_ptr<DeskAudio> create(AudioPlayerFactory& players, KnownFolders& folders,
                                             std::shared_ptr<ClockSource> clock);
    DeskAudio(Passkey, AudioPlayerFactory& players, KnownFolders& folders,
              std::shared_ptr<ClockSource> clock);
    ~DeskAudio() override;

    DeskAudio(const DeskAudio&) = delete;
    DeskAudio& operator=(const DeskAudio&) = delete;

    QCoro::Task<void> setTracks(DeskTracks tracks) override;
    QCoro::Task<void> setGuideNotes(QList<NoteEvent> notes) override;
    void scheduleGuide(QList<NoteEvent> notes) override;

    QCoro::Task<void> setSpeed(double factor) override;
    QCoro::Task<void> setTranspose(int semitones) override;
    QCoro::Task<void> setTrackOffset(double seconds) override;
    QCoro::Task<void> setTrackVolume(int index, double volume, std::optional<bool> muted = {}) override;
    QCoro::Task<void> setGuideVolume(double volume) override;

    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> toggle() override;
    QCoro::Task<void> seek(double seconds) override;

    void dispose() override;

    bool playing() const override { return m_playing; }
    double speed() const override { return m_clock.speed(); }
    int transpose() const override { return m_tracks.transpose(); }
    QStringList pitchStatus() const override { return m_tracks.pitchStatus(); }
    bool pitchFiltersOk() const override { return m_tracks.pitchFiltersOk(); }
    double positionSec() const override;
    double tracksEndSec() const override;

private:
    using Player = DeskPlayer;
    using Voice = DeskVoice;

    // --- deskaudio.cpp
    QCoro::Task<void> prepPlayer(Player player);
    QCoro::Task<double> waitLoaded(Player player);
    QCoro::Task<void> applyRateAndPitch();
    QCoro::Task<void> removeGuide(std::int64_t generation);
    QCoro::Task<void> installGuide(std::int64_t generation, QString path);
    bool guideStale(std::int64_t generation) const { return m_disposed || !m_render.current(generation); }
    QCoro::Task<void> guideTimerFired();
    QCoro::Task<void> setSilence(bool wanted);
    bool tracksSuperseded(std::int64_t generation) const {
        return m_disposed || m_tracks.superseded(generation);
    }

    // --- deskaudioclock.cpp
    // The guide's player, then the track players.
    std::vector<Player> allPlayers() const;
    std::vector<Voice> voices() const;
    bool usable(const Voice& voice) const;
    bool restartStale(std::int64_t generation) const {
        return m_disposed || !m_playing || generation != m_clock.generation();
    }
    QCoro::Task<void> restart(double positionSec);
    QCoro::Task<void> clockFromAudio(std::int64_t generation, std::vector<Voice> clockVoices,
                                     std::vector<double> startPositions, Stopwatch start);
    QCoro::Task<void> clockByLatency(std::int64_t generation, Stopwatch start);
    QCoro::Task<void> waitSeeked(std::vector<Player> players);
    QCoro::Task<void> waitNoStartSettling();
    QCoro::Task<void> cue(std::vector<Voice> voices, double positionSec);
    QCoro::Task<void> join(Voice voice);
    QCoro::Task<void> joinAll(std::vector<Voice> voices);
    bool joinStale(std::int64_t generation, const Player& player, std::int64_t ticket) const;
    QCoro::Task<bool> unpauseWhenClockAt(Voice voice, double targetSec, std::int64_t generation,
                                         std::int64_t ticket);
    QCoro::Task<void> waitMoving(Voice voice, double targetPositionSec, std::int64_t generation,
                                 std::int64_t ticket);
    void disciplineTick();
    QCoro::Task<void> discipline();

    QCoro::Task<void> sleep(std::chrono::microseconds duration);

    // Services, handed in.
    AudioPlayerFactory& m_playerFactory;
    KnownFolders& m_folders;
    std::shared_ptr<ClockSource> m_time;

    // The engine's own state: the transport, and once true every operation does nothing.
    bool m_playing = false;
    bool m_disposed = false;

    // The parts.
    DeskGuideVoice m_guide;
    DeskClock m_clock;
    DeskDiscipline m_discipline;
    DeskGuideRender m_render;
    DeskTrackPlayers m_tracks;
    DeskSilence m_silence;
};

// The engine on the machine's clock.
std::shared_ptr<DeskAudio> makeDeskAudio(AudioPlayerFactory& players, KnownFolders& folders);

} // namespace kiv
