// The track players' state: their lengths, the end of the audible tracks, loads that supersede
// each other, volumes, offset and key.
#include "features/deskeditor/playback/desktrackplayers.h"
#include "testsupport/fakeplayer.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace kiv {
namespace {

// An infinite length marks a player whose length is not known. An audible track of that length
// makes endSec infinite too.
constexpr double kUnknown = std::numeric_limits<double>::infinity();

// Each call makes a new fake, so it is never one of the players a list was loaded with.
DeskPlayer trackPlayer() {
    return std::make_shared<testing::FakePlayer>();
}

// Volume 0.8 is what the volume test expects an untouched track to keep.
std::shared_ptr<DeskTrack> deskTrack(bool muted = false) {
    return std::make_shared<DeskTrack>(
        DeskTrack{QStringLiteral("/a.wav"), QStringLiteral("дорожка"), 0.8, muted});
}

// A loaded list: one player per length, each track muted as asked.
std::vector<DeskPlayer> load(DeskTrackPlayers& players, const std::vector<double>& lengths,
                             const std::vector<bool>& muted = {}) {
    // The guard marks a load as running until load() returns. Lengths are set under it, as a real
    // load would.
    const DeskTrackPlayers::Load loading(players);
    // Drops the players of any earlier list before the new ones are added.
    players.takePlayers();
    DeskTracks tracks;
    std::vector<DeskPlayer> made;
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Tracks past the end of the muted list are audible.
        tracks.append(deskTrack(i < muted.size() && muted[i]));
        made.push_back(trackPlayer());
        players.add(made.back());
    }
    players.setTracks(tracks);
    // A length of 0 stands for a player that failed to load.
    players.setLengths(made, lengths);
    return made;
}

TEST(DeskTrackPlayers, tellsWhereTheAudibleTracksEnd) {
    const struct {
        const char* name;
        std::vector<double> lengths;
        std::vector<bool> muted;
        double offsetSec;
        double endSec;
    } cases[] = {
        {"the longest", {10.0, 7.0}, {}, 0.0, 10.0},
        {"a muted one does not count", {10.0, 20.0}, {false, true}, 0.0, 10.0},
        {"at the offset", {10.0, 20.0}, {false, true}, 2.0, 8.0},
        {"a negative offset", {10.0}, {}, -1.5, 11.5},
        {"one that failed to load", {10.0, 0.0}, {}, 0.0, 10.0},
        {"one of unknown length", {10.0, kUnknown}, {}, 0.0, kUnknown},
        {"a muted one of unknown length", {10.0, kUnknown}, {false, true}, 0.0, 10.0},
        {"only muted ones", {10.0}, {true}, 0.0, 0.0},
        {"none", {}, {}, 0.0, 0.0},
    };
    // The end is the longest audible length less the offset. With lengths 10 and 20, the 20 muted
    // and offset 2, that is 10 - 2 = 8. An offset of -1.5 makes it 11.5.
    for (const auto& c : cases) {
        DeskTrackPlayers players;
        load(players, c.lengths, c.muted);
        players.setOffset(c.offsetSec);
        EXPECT_EQ(players.endSec(), c.endSec) << c.name;
    }
}

TEST(DeskTrackPlayers, endsNowhereWhileALoadRunsOrBeforeTheFirstHasEnded) {
    DeskTrackPlayers players;
    EXPECT_EQ(players.endSec(), kUnknown) << "before any load";
    load(players, {10.0});
    EXPECT_EQ(players.endSec(), 10.0);
    {
        // Nested loads: the inner one supersedes the outer one. The end stays unknown until every
        // load has ended, not only the latest.
        const DeskTrackPlayers::Load first(players);
        {
            const DeskTrackPlayers::Load second(players);
            EXPECT_TRUE(players.superseded(first.generation()));
            EXPECT_FALSE(players.superseded(second.generation()));
        }
        EXPECT_EQ(players.endSec(), kUnknown) << "the first still loads";
    }
    EXPECT_EQ(players.endSec(), 10.0);
}

TEST(DeskTrackPlayers, makesVoicesOfThePlayersWithALengthOnly) {
    DeskTrackPlayers players;
    // Lengths 5, 0 and unknown: only the failed player (0) gets no voice. It is still held.
    const std::vector<DeskPlayer> made = load(players, {5.0, 0.0, kUnknown});
    players.setOffset(1.5);
    players.beginKey();
    players.keyTaken(2, made[2], PitchMethod::scaletempo, 1.189);

    const std::vector<DeskVoice> voices = players.voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].player, made[0]);
    EXPECT_EQ(voices[0].offsetSec, 1.5);
    EXPECT_EQ(voices[0].durationSec, 5.0);
    EXPECT_TRUE(voices[0].clockable);
    EXPECT_EQ(voices[1].player, made[2]);
    EXPECT_EQ(voices[1].durationSec, kUnknown);
    EXPECT_FALSE(voices[1].clockable) << "heard through scaletempo";
    EXPECT_TRUE(players.holds(made[1]));
    EXPECT_FALSE(players.holds(trackPlayer()));

    // A length found for a player that a later load has replaced stays unused.
    const DeskTrackPlayers::Load later(players);
    const std::vector<DeskPlayer> old = players.takePlayers();
    EXPECT_EQ(old, made);
    EXPECT_TRUE(players.voices().empty());
    const DeskPlayer fresh = trackPlayer();
    players.add(fresh);
    // These lengths belong to players that are no longer held, so none is recorded. The fresh
    // player still has no length of its own.
    players.setLengths(made, {5.0});
    EXPECT_TRUE(players.voices().empty()) << "the new player still loads";
    players.setLengths({fresh}, {6.0});
    ASSERT_EQ(players.voices().size(), 1u);
    EXPECT_EQ(players.voices()[0].durationSec, 6.0);
}

TEST(DeskTrackPlayers, writesVolumesIntoTheTracksAndPlaysAMutedOneAtNothing) {
    DeskTrackPlayers players;
    const std::vector<DeskPlayer> made = load(players, {10.0, 10.0});
    // The project's own objects; the third track's player is still being made.
    const DeskTracks tracks{deskTrack(), deskTrack(), deskTrack()};
    players.setTracks(tracks);
    const struct {
        int index;
        double volume;
        std::optional<bool> muted;
        std::optional<double> level; // none: nothing changes
        double keptVolume;           // of track 1 afterwards
        bool keptMuted;
    } cases[] = {
        {1, 0.5, true, 0.0, 0.5, true},           {1, 0.7, std::nullopt, 0.0, 0.7, true}, // still muted
        {1, 0.6, false, 0.6, 0.6, false},         {1, 1.5, std::nullopt, 1.0, 1.0, false},
        {2, 0.1, true, std::nullopt, 1.0, false}, {-1, 0.1, true, std::nullopt, 1.0, false},
    };
    // Track 1 at 0.5 and muted plays at 0. At 0.7 with no mute given it keeps its mute. At 1.5
    // both the level and the stored volume become 1.0. Index 2 (no player) and -1 change nothing
    // and return no level.
    for (const auto& c : cases) {
        const std::optional<DeskTrackPlayers::Level> changed = players.setVolume(c.index, c.volume, c.muted);
        ASSERT_EQ(changed.has_value(), c.level.has_value()) << c.index << " " << c.volume;
        if (changed) {
            EXPECT_EQ(changed->player, made[size_t(c.index)]);
            EXPECT_EQ(changed->level, *c.level) << c.volume;
        }
        EXPECT_EQ(tracks[1]->volume, c.keptVolume) << c.index << " " << c.volume;
        EXPECT_EQ(tracks[1]->muted, c.keptMuted) << c.index << " " << c.volume;
        EXPECT_EQ(tracks[0]->volume, 0.8) << "another track's";
        EXPECT_FALSE(tracks[2]->muted) << "a track without a player";
    }
}

// The offset is accepted only when it is finite and different from the current one. Rejected
// values leave 2.0 in place.
TEST(DeskTrackPlayers, takesOnlyAFiniteNewOffset) {
    DeskTrackPlayers players;
    EXPECT_TRUE(players.setOffset(2.0));
    EXPECT_FALSE(players.setOffset(2.0)) << "the same";
    EXPECT_FALSE(players.setOffset(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(players.setOffset(kUnknown));
    EXPECT_EQ(players.offsetSec(), 2.0);
}

TEST(DeskTrackPlayers, saysWhichFilterShiftedEachTracksKey) {
    const struct {
        PitchMethod method;
        const char* status;
        bool clockable;
    } cases[] = {
        {PitchMethod::unshifted, "", true},
        {PitchMethod::rubberband, "сдвиг ×1.122 · rubberband", true},
        {PitchMethod::scaletempo, "сдвиг ×1.122 · scaletempo", false},
        {PitchMethod::refused, "фильтр не принят", true},
    };
    for (const auto& c : cases) {
        DeskTrackPlayers players;
        const std::vector<DeskPlayer> made = load(players, {10.0, 10.0});
        players.setTranspose(2);
        const std::vector<DeskPlayer> keyed = players.beginKey();
        EXPECT_EQ(keyed, made);
        EXPECT_EQ(players.pitchStatus(), (QStringList{QString(), QString()}));
        // The key result is recorded for index 1 because made[1] still stands there. The status
        // and the clockable flag follow from the method given.
        players.keyTaken(1, made[1], c.method, players.pitchFactor());
        // A player that no longer stands at its index is left as it is.
        players.keyTaken(0, trackPlayer(), c.method, players.pitchFactor());
        EXPECT_EQ(players.pitchStatus(), (QStringList{QString(), QString::fromUtf8(c.status)}));
        EXPECT_EQ(players.voices()[1].clockable, c.clockable) << c.status;
        EXPECT_TRUE(players.voices()[0].clockable);
    }

    DeskTrackPlayers players;
    EXPECT_EQ(players.pitchFactor(), 1.0);
    players.setTranspose(3);
    // The factor is 2^(semitones/12): 3 semitones give 1.189207. Transposes are clamped to ±12.
    EXPECT_NEAR(players.pitchFactor(), 1.189207, 1e-6);
    players.setTranspose(-20);
    EXPECT_EQ(players.transpose(), -12);
    players.setTranspose(20);
    EXPECT_EQ(players.transpose(), 12);
}

} // namespace
} // namespace kiv
