#include "core/scoring/difficulty.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kiv {
namespace {

TEST(Difficulty, holdsTheFourLevelsInListOrder) {
    const auto all = Difficulty::all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].name, "Очень легко");
    EXPECT_EQ(all[3].name, "Сложно");
    EXPECT_EQ(Difficulty::byName("Средне"), &Difficulty::medium());
    EXPECT_EQ(Difficulty::byName("Никак"), nullptr);
    EXPECT_DOUBLE_EQ(Difficulty::hard().toleranceCents, 45);
    EXPECT_TRUE(Difficulty::easy().ignoresOctave);
}

TEST(Difficulty, objectiveScoreRoundsClampsAndTreatsNanAsZero) {
    const struct {
        const Difficulty& level;
        double fraction;
        int points;
    } cases[] = {
        {Difficulty::medium(), 0.5, 42},   {Difficulty::veryEasy(), 1.0, 50},
        {Difficulty::medium(), std::nan(""), 0}, {Difficulty::hard(), 1.7, 100},
        {Difficulty::hard(), -0.2, 0},     {Difficulty::easy(), 0.5, 34},
        {Difficulty::veryEasy(), 0.01, 1}, // 0.5 points round away from zero
    };
    for (const auto& c : cases) EXPECT_EQ(objectiveScore(c.level, c.fraction), c.points) << c.fraction;
}

TEST(ScoreResult, roundsPercentagesHalvesAwayFromZero) {
    ScoreResult result;
    result.hitFraction = 0.125;
    result.toneFraction = 0.005;
    EXPECT_EQ(result.percent(), 13);
    EXPECT_EQ(result.avgTonePercent(), 1);
}

} // namespace
} // namespace kiv
