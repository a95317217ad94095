/*
 * Checks the difficulty table and its scoring helpers: Difficulty::all() holds four levels whose
 * fields and accessors are pinned here, byName finds each level or returns null, objectiveScore
 * turns an in-tune fraction into points, and ScoreResult turns its fractions into whole
 * percentages.
 */
#include "core/scoring/difficulty.h"

#include <cmath>
#include <gtest/gtest.h>
#include <iterator>

namespace kiv {
namespace {

// The position in the table decides which accessor returns which level, and byName must hand back
// the very object held in all(), so the test compares addresses.
TEST(Difficulty, holdsTheFourLevelsInListOrder) {
    const struct {
        const char* name;
        double toleranceCents;
        double radiusSec;
        bool ignoresOctave;
        double holdFractionNeeded;
        int maxPoints;
    } expected[] = {
        {"Очень легко", 100, 0.12, true, 0.2, 50},
        {"Легко", 100, 0.12, true, 0.35, 68},
        {"Средне", 60, 0.08, false, 0.5, 84},
        {"Сложно", 45, 0.07, false, 0.6, 100},
    };
    const auto all = Difficulty::all();
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Difficulty& level = all[i];
        const auto& e = expected[i];
        EXPECT_EQ(level.name, QString::fromUtf8(e.name)) << i;
        EXPECT_EQ(level.toleranceCents, e.toleranceCents) << e.name;
        EXPECT_EQ(level.radiusSec, e.radiusSec) << e.name;
        EXPECT_EQ(level.ignoresOctave, e.ignoresOctave) << e.name;
        EXPECT_EQ(level.holdFractionNeeded, e.holdFractionNeeded) << e.name;
        EXPECT_EQ(level.maxPoints, e.maxPoints) << e.name;
        EXPECT_EQ(Difficulty::byName(level.name), &level) << e.name;
    }
    EXPECT_EQ(&Difficulty::veryEasy(), &all[0]);
    EXPECT_EQ(&Difficulty::easy(), &all[1]);
    EXPECT_EQ(&Difficulty::medium(), &all[2]);
    EXPECT_EQ(&Difficulty::hard(), &all[3]);
    EXPECT_EQ(Difficulty::byName("Никак"), nullptr);
}

// Points are fraction × maxPoints, rounded and kept in [0, maxPoints]: medium 0.5 × 84 = 42, easy
// 0.5 × 68 = 34, hard 1.7 × 100 = 170 clamps to 100, -0.2 clamps to 0, and NaN gives 0.
TEST(Difficulty, objectiveScoreRoundsClampsAndTreatsNanAsZero) {
    const struct {
        const Difficulty& level;
        double fraction;
        int points;
    } cases[] = {
        {Difficulty::medium(), 0.5, 42},         {Difficulty::veryEasy(), 1.0, 50},
        {Difficulty::medium(), std::nan(""), 0}, {Difficulty::hard(), 1.7, 100},
        {Difficulty::hard(), -0.2, 0},           {Difficulty::easy(), 0.5, 34},
        {Difficulty::veryEasy(), 0.01, 1}, // 0.5 points round away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(objectiveScore(c.level, c.fraction), c.points) << c.fraction;
}

// 12.5 % rounds to 13 and 0.5 % to 1, so a half rounds upward here rather than to the even
// neighbour.
TEST(ScoreResult, roundsPercentagesHalvesAwayFromZero) {
    ScoreResult result;
    result.hitFraction = 0.125;
    result.toneFraction = 0.005;
    EXPECT_EQ(result.percent(), 13);
    EXPECT_EQ(result.avgTonePercent(), 1);
}

} // namespace
} // namespace kiv
