// The live judge alone: which note is under a time, the verdict against it, the hit indicator that
// outlasts it briefly and the live mark it leaves, and the glide of the shown pitch.
#include "features/song/livejudge.h"
#include "testsupport/noteevents.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kiv {
namespace {

using testing::accompaniment;
using testing::note;

// A sung note at 0..1 s, accompaniment over 1..3 s, sung notes at 1.5..2 s and 2..3 s.
LiveJudge judgeOfFour() {
    return LiveJudge({note(60, 0, 1), accompaniment(48, 1, 3), note(62, 1.5, 2), note(64, 2, 3)},
                     Difficulty::medium());
}

TEST(LiveJudge, findsTheSungNoteUnderATime) {
    const LiveJudge judge = judgeOfFour();
    const std::vector<std::pair<double, std::optional<std::size_t>>> cases{
        {-0.1, std::nullopt}, {0, 0},   {0.999, 0}, {1, std::nullopt},
        {1.2, std::nullopt},  {1.5, 2}, {2, 3},     {2.9, 3},
        {3, std::nullopt},
    };
    for (const auto& [t, expected] : cases)
        EXPECT_EQ(judge.noteAt(t), expected) << t;
}

TEST(LiveJudge, isOnPitchWithinTheLevelsToleranceAndAnyOctaveOnlyWhenAsked) {
    struct Case {
        std::optional<double> pitch;
        std::optional<std::size_t> note;
        bool octaveFree;
        bool onPitch;
        const Difficulty& level = Difficulty::medium();
    };
    // Medium allows 60 cents; note 2 is MIDI 62, note 0 MIDI 60. "Легко" allows exactly a
    // semitone, and a pitch at the tolerance itself is still on it.
    const std::vector<Case> cases{
        {62.59, 2, false, true},
        {61.41, 2, false, true},
        {62.61, 2, false, false},
        {74.2, 2, false, false},
        {74.2, 2, true, true},
        {std::nullopt, 2, false, false},
        {62, std::nullopt, false, false},
        {61, 0, false, true, Difficulty::easy()},
        {61.01, 0, false, false, Difficulty::easy()},
    };
    for (const Case& c : cases) {
        LiveJudge judge({note(60, 0, 1), accompaniment(48, 1, 3), note(62, 1.5, 2), note(64, 2, 3)}, c.level);
        judge.judge(c.pitch, c.note, c.octaveFree);
        EXPECT_EQ(judge.onPitch(), c.onPitch)
            << c.pitch.value_or(-1) << " octaveFree " << c.octaveFree << " at " << c.level.name.toStdString();
    }
}

TEST(LiveJudge, theHitStaysLitBrieflyAndTheNoteLeftKeepsItsLastState) {
    LiveJudge judge = judgeOfFour();
    judge.setOnPitch(true);
    judge.latch(2, 1.6);
    EXPECT_TRUE(judge.hitLatch());
    judge.setOnPitch(false);
    judge.latch(2, 1.6 + LiveJudge::kHitLatchSec - 0.01);
    EXPECT_TRUE(judge.hitLatch()) << "still lit within the latch";
    judge.latch(2, 1.6 + LiveJudge::kHitLatchSec + 0.01);
    EXPECT_FALSE(judge.hitLatch());

    judge.setOnPitch(true);
    judge.latch(2, 1.9);
    judge.setOnPitch(false);
    judge.latch(3, 1.95);
    EXPECT_FALSE(judge.hitLatch()) << "the indicator belongs to the note that was hit";
    EXPECT_EQ(judge.passed().liveHits()[2], 1) << "note 2 was lit when the newest sample left it";
    judge.latch(std::nullopt, 2.1);
    EXPECT_EQ(judge.passed().liveHits()[3], 0);
    EXPECT_EQ(judge.lastSampleNote(), std::nullopt);

    judge.setOnPitch(true);
    judge.latch(3, 2.2);
    judge.clearLatch();
    EXPECT_FALSE(judge.hitLatch());
    EXPECT_EQ(judge.hitNote(), std::nullopt);

    // The edge of the latch, on times whose difference is the latch exactly: a hit at 0 s.
    const std::vector<std::pair<double, bool>> edges{
        {LiveJudge::kHitLatchSec, true},
        {std::nextafter(LiveJudge::kHitLatchSec, 1.0), false},
    };
    for (const auto& [since, lit] : edges) {
        LiveJudge edge = judgeOfFour();
        edge.setOnPitch(true);
        edge.latch(0, 0.0);
        edge.setOnPitch(false);
        edge.latch(0, since);
        EXPECT_EQ(edge.hitLatch(), lit) << since << " s after the hit";
    }
}

TEST(LiveJudge, theShownPitchGlidesOverSmallChangesAndJumpsOverLargeOnes) {
    LiveJudge judge = judgeOfFour();
    const std::vector<std::pair<std::optional<double>, std::optional<double>>> steps{
        {60, 60},   // the first shown pitch stands as it is
        {62, 60.6}, // 30 % of the way
        {62, 61.02},
        {65, 65}, // more than 3 semitones away: a jump
        {std::nullopt, std::nullopt},
        {64, 64},   // after a gap it starts afresh
        {67, 64.9}, // exactly 3 semitones still glides
    };
    for (const auto& [shown, smooth] : steps) {
        judge.show(shown);
        EXPECT_EQ(judge.displayPitch(), shown);
        ASSERT_EQ(judge.smoothPitch().has_value(), smooth.has_value());
        if (smooth) {
            EXPECT_NEAR(*judge.smoothPitch(), *smooth, 1e-9) << *shown;
        }
    }
    judge.aimAt(0.5);
    judge.setOnPitch(true);
    judge.clearLive();
    EXPECT_EQ(judge.target(), std::nullopt);
    EXPECT_FALSE(judge.onPitch());
    EXPECT_EQ(judge.smoothPitch(), std::nullopt);
}

} // namespace
} // namespace kiv
