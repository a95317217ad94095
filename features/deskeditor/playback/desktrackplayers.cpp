/*
 * Keeps three parallel per-player vectors (players, lengths and clockability), which `add` grows
 * together and `takePlayers` empties together, plus the tracks they match by index. The `Load`
 * guard counts running loads through `beginLoad` and `endLoad`, and its generation lets a load
 * overtaken by a later one be recognised. `setLengths` and `keyTaken` match players by identity,
 * so results meant for replaced players are dropped. `voices` and `endSec` derive what can play
 * from the lengths, and a key pass records a status text and clockability for each player.
 */
#include "features/deskeditor/playback/desktrackplayers.h"

#include "core/base/numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kiv {

namespace {

// Infinity stands for an end not known yet, so the tracks are never treated as finished.
constexpr double kTracksUnending = std::numeric_limits<double>::infinity();

} // namespace

bool DeskTrackPlayers::holds(const DeskPlayer& player) const {
    return std::find(m_players.begin(), m_players.end(), player) != m_players.end();
}

std::vector<DeskVoice> DeskTrackPlayers::voices() const {
    std::vector<DeskVoice> out;
    // Bounded by both vectors; a player of length 0 is loading or failed and is left out.
    for (size_t i = 0; i < m_players.size() && i < m_durations.size(); ++i)
        if (m_durations[i] > 0)
            out.push_back(DeskVoice{m_players[i], m_offsetSec, m_durations[i],
                                    i < m_clockable.size() && m_clockable[i]});
    return out;
}

double DeskTrackPlayers::endSec() const {
    // The end is unknown while any load runs or before the first load has ended.
    if (m_loading > 0 || !m_loaded)
        return kTracksUnending;
    std::optional<double> end;
    for (size_t i = 0; i < m_durations.size(); ++i) {
        const double length = m_durations[i];
        // `!(length > 0)` also skips a NaN length; muted tracks and players beyond the track list
        // do not count either.
        if (!(length > 0) || i >= size_t(m_tracks.size()) || m_tracks[qsizetype(i)]->muted)
            continue;
        if (std::isinf(length))
            return kTracksUnending;
        // Example: lengths 30 s and 45 s with an offset of 5 s give max(25, 40) = 40 editor
        // seconds.
        end = std::max(end.value_or(-kTracksUnending), length - m_offsetSec);
    }
    return end.value_or(0.0);
}

std::int64_t DeskTrackPlayers::beginLoad() {
    ++m_loading;
    // Every load raises the generation, so only the newest load is not superseded.
    return ++m_generation;
}

void DeskTrackPlayers::endLoad() {
    --m_loading;
    // Stays true from now on, even while a later load is still counted in `m_loading`.
    m_loaded = true;
}

std::vector<DeskPlayer> DeskTrackPlayers::takePlayers() {
    // Lengths and clockability are cleared with the players, so the three vectors keep the same
    // length.
    std::vector<DeskPlayer> players = std::exchange(m_players, {});
    m_durations.clear();
    m_clockable.clear();
    return players;
}

void DeskTrackPlayers::add(DeskPlayer player) {
    m_players.push_back(std::move(player));
    // A length of 0 keeps the new player out of `voices` and `endSec` until `setLengths`.
    m_durations.push_back(0);
    m_clockable.push_back(true);
}

void DeskTrackPlayers::setLengths(const std::vector<DeskPlayer>& made, const std::vector<double>& lengths) {
    for (size_t i = 0; i < made.size() && i < lengths.size(); ++i)
        if (i < m_players.size() && m_players[i] == made[i])
            m_durations[i] = lengths[i];
}

bool DeskTrackPlayers::setOffset(double seconds) {
    // An offset that is not a finite number would make every track position meaningless.
    if (!std::isfinite(seconds) || seconds == m_offsetSec)
        return false;
    m_offsetSec = seconds;
    return true;
}

std::optional<DeskTrackPlayers::Level> DeskTrackPlayers::setVolume(int index, double volume,
                                                                   std::optional<bool> muted) {
    // Checked against both the players and the tracks, because the two lists are set separately
    // and can differ in size.
    if (index < 0 || size_t(index) >= m_players.size() || index >= m_tracks.size())
        return std::nullopt;
    DeskTrack& track = *m_tracks[index];
    track.volume = clampedVolume(volume);
    if (muted)
        track.muted = *muted;
    // Muting this way keeps the player running in step.
    return Level{m_players[size_t(index)], track.muted ? 0.0 : track.volume};
}

void DeskTrackPlayers::setTranspose(int semitones) {
    // Example: 15 becomes 12 and -20 becomes -12.
    m_transpose = std::clamp(semitones, -kMaxTranspose, kMaxTranspose);
}

double DeskTrackPlayers::pitchFactor() const {
    // Example: transpose 2 gives 2^(2/12) ≈ 1.122, and transpose 3 gives ≈ 1.189.
    return std::pow(2.0, m_transpose / 12.0);
}

std::vector<DeskPlayer> DeskTrackPlayers::beginKey() {
    // One empty status for each player, so players that have not reported yet show nothing.
    m_pitchStatus = QStringList(qsizetype(m_players.size()), QString());
    m_clockable.assign(m_players.size(), true);
    // Answers a copy, so replacing `m_players` later does not change the list that this pass
    // walks.
    return m_players;
}

void DeskTrackPlayers::keyTaken(size_t index, const DeskPlayer& player, PitchMethod method, double factor) {
    // A load may have replaced the players meanwhile; its own pass sets theirs.
    if (index >= m_players.size() || m_players[index] != player)
        return;
    if (index < size_t(m_pitchStatus.size()))
        m_pitchStatus[qsizetype(index)] = statusText(method, factor);
    if (index < m_clockable.size())
        m_clockable[index] = method != PitchMethod::scaletempo;
}

QString DeskTrackPlayers::statusText(PitchMethod method, double factor) {
    // The ratio is shown with three decimals, as in "×1.122".
    const QString shift = QStringLiteral("сдвиг ×") + fixedPoint(factor, 3);
    switch (method) {
    case PitchMethod::unshifted:
        return QString();
    case PitchMethod::rubberband:
        return shift + QStringLiteral(" · rubberband");
    case PitchMethod::scaletempo:
        return shift + QStringLiteral(" · scaletempo");
    case PitchMethod::refused:
        return QStringLiteral("фильтр не принят");
    }
    // Reached only for a value outside the listed methods.
    return QString();
}

} // namespace kiv
