#pragma once

#include "core/audio/audioplayer.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/playback/deskvoice.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv {

// The track players of the editor's playback engine: one player per track of the last track list,
// in track order, each with the length of its file (0 while it loads or when it could not be
// loaded, infinity when unknown), whether its reported position can be trusted and its key
// status; the tracks themselves (the project's own objects), the loads in progress and their
// generation, the track offset and the key applied to the tracks. The engine (DeskAudio) makes,
// loads and drives the players; this part keeps their state and the rules on it. UI thread.
class DeskTrackPlayers {
public:
    static constexpr int kMaxTranspose = 12;

    // Marks a load of a track list as running for as long as it lives; a later load supersedes
    // it.
    class Load {
    public:
        explicit Load(DeskTrackPlayers& players) : m_players(players), m_generation(players.beginLoad()) {}
        ~Load() { m_players.endLoad(); }
        Load(const Load&) = delete;
        Load& operator=(const Load&) = delete;
        std::int64_t generation() const { return m_generation; }

    private:
        DeskTrackPlayers& m_players;
        std::int64_t m_generation;
    };

    // A player's volume after a change: the level it is to play at, 0..1.
    struct Level {
        DeskPlayer player;
        double level = 0;
    };

    const std::vector<DeskPlayer>& players() const { return m_players; }
    bool holds(const DeskPlayer& player) const;
    // The players with a length, as voices at the track offset. Tracks that load or failed to
    // load are not voices.
    std::vector<DeskVoice> voices() const;
    // Where the unmuted tracks with a length end, in editor seconds: infinity while a load runs,
    // before the first has ended, or when such a track's length is unknown; 0 without any.
    double endSec() const;

    bool superseded(std::int64_t generation) const { return generation != m_generation; }
    // Takes every player out, to be disposed: none is left.
    std::vector<DeskPlayer> takePlayers();
    void setTracks(DeskTracks tracks) { m_tracks = std::move(tracks); }
    // The player of the next track: without a length until `setLengths`, so it is not played.
    void add(DeskPlayer player);
    // The lengths found for the players `made`, in order: each stored where its player still
    // stands at the same index.
    void setLengths(const std::vector<DeskPlayer>& made, const std::vector<double>& lengths);

    double offsetSec() const { return m_offsetSec; }
    // A new offset; false for the offset it already has, or one that is not a finite number.
    bool setOffset(double seconds);

    // Writes the volume (clamped to 0..1) and, when given, the mute into the track at `index`;
    // answers its player and the level it is to play at (0 when muted), none for an index outside
    // the players.
    std::optional<Level> setVolume(int index, double volume, std::optional<bool> muted);

    int transpose() const { return m_transpose; }
    void setTranspose(int semitones);
    // The pitch ratio of the key: 2 to the power of transpose / 12.
    double pitchFactor() const;
    // A pass of the key over the players begins: each has no status and is clockable until it
    // has taken its filter. Answers the players.
    std::vector<DeskPlayer> beginKey();
    // `player`, at `index` when the pass began, took `method` at the pitch ratio `factor`: its
    // status and whether it is clockable, unless another player stands there by now.
    void keyTaken(size_t index, const DeskPlayer& player, PitchMethod method, double factor);
    void setFiltersOk(bool ok) { m_filtersOk = ok; }
    const QStringList& pitchStatus() const { return m_pitchStatus; }
    bool pitchFiltersOk() const { return m_filtersOk; }
    // "сдвиг ×1.122 · rubberband", "сдвиг ×1.189 · scaletempo", "фильтр не принят", or "".
    static QString statusText(PitchMethod method, double factor);

private:
    std::int64_t beginLoad();
    void endLoad();

    std::vector<DeskPlayer> m_players;
    std::vector<double> m_durations; // 0: loading or failed; infinity: unknown length
    std::vector<bool> m_clockable;   // false: heard through the scaletempo fallback
    DeskTracks m_tracks;
    int m_loading = 0;     // loads running
    bool m_loaded = false; // some load has ended
    std::int64_t m_generation = 0;
    double m_offsetSec = 0; // added to the editor position to get each track's position
    int m_transpose = 0;
    QStringList m_pitchStatus;
    bool m_filtersOk = true;
};

} // namespace kiv
