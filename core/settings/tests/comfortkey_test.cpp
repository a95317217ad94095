/*
 * Tests ComfortKey::from, which turns a list of ResultRecord runs into per-shift statistics, a
 * best shift, the entry for the unshifted key, a thin flag and an optional caveat text. It also
 * tests ComfortKey::fmt, which prints a shift. Runs with a percent of 0 count as having no hit
 * note and are left out of all of these.
 */
#include "core/settings/comfortkey.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Builds a run with only the fields ComfortKey reads. The defaults are full speed, the medium
// level name, 50 percent and time 1000, so each test sets only what it varies.
ResultRecord run(int shift, int points, double speed = 1.0, const QString& level = QStringLiteral("Средне"),
                 int percent = 50, std::int64_t time = 1000) {
    ResultRecord record;
    record.transpose = shift;
    record.points = points;
    record.percent = percent;
    record.speed = speed;
    record.difficulty = level;
    record.time = time;
    return record;
}

TEST(ComfortKey, aHistoryWithoutAHitNoteGivesNothingToChoose) {
    const ComfortKey key = ComfortKey::from({run(0, 40, 1.0, "Средне", 0), run(2, 60, 1.0, "Средне", 0)});
    EXPECT_TRUE(key.stats.isEmpty());
    EXPECT_FALSE(key.best);
    EXPECT_FALSE(key.unshifted);
    EXPECT_TRUE(key.thin);
    EXPECT_FALSE(key.caveat);
    EXPECT_FALSE(key.hasChoice());
}

// Shift -2 averages (70+90+80)/3 = 80 over 3 runs, shift 1 averages 80 over 3 and shift 0 averages
// 80 over 2. The run count puts 0 last, and the tie between 1 and -2 goes to the shift nearer
// zero.
TEST(ComfortKey, groupsByShiftAndSortsByMeanThenRunsThenNearness) {
    const ComfortKey key = ComfortKey::from({
        run(-2, 70, 1.0, "Средне", 50, 10), run(-2, 90, 1.0, "Средне", 50, 30),
        run(-2, 80, 1.0, "Средне", 50, 20), run(1, 80), run(1, 80), run(1, 80), run(0, 80), run(0, 80),
        run(3, 95, 1.0, "Средне", 0), // judged no hit: left out
    });
    ASSERT_EQ(key.stats.size(), 3);
    EXPECT_EQ(key.stats[0].shift, 1); // equal means and runs: the smaller shift first
    EXPECT_EQ(key.stats[1].shift, -2);
    EXPECT_EQ(key.stats[2].shift, 0); // fewer runs
    const KeyStat& minusTwo = key.stats[1];
    EXPECT_EQ(minusTwo.runs, 3);
    EXPECT_DOUBLE_EQ(minusTwo.meanPoints, 80);
    EXPECT_EQ(minusTwo.bestPoints, 90);
    // lastTime is the newest time in the group, 30, not the time of the run listed last, which is
    // 20.
    EXPECT_EQ(minusTwo.lastTime, 30);
    EXPECT_EQ(minusTwo.difficulties, QSet<QString>{"Средне"});
    EXPECT_EQ(key.best->shift, 1);
    ASSERT_TRUE(key.unshifted);
    EXPECT_EQ(key.unshifted->runs, 2);
    EXPECT_FALSE(key.thin);
    EXPECT_TRUE(key.hasChoice());
    EXPECT_FALSE(key.caveat);
}

TEST(ComfortKey, warnsWhenTheBestKeyWasSungSlowerOrAtMixedLevels) {
    // The best shift, -2, was sung at 0.80x and the unshifted runs at 1.00x, so the caveat quotes
    // both speeds.
    const ComfortKey slower = ComfortKey::from({run(-2, 90, 0.8), run(-2, 90, 0.8), run(0, 70, 1.0)});
    EXPECT_EQ(slower.caveat,
              "В этой тональности ты пел медленнее (0.80x против 1.00x), так что часть выигрыша — "
              "от темпа, а не от тональности.");

    const QString mixed =
        "Заходы шли на разных сложностях — баллы между тональностями сравнимы лишь приблизительно.";
    EXPECT_EQ(ComfortKey::from({run(-2, 90, 0.96, "Легко"), run(0, 70, 1.0, "Средне")}).caveat, mixed);
    // One level and a gap of only 0.96x against 1.00x: the slowdown is too small for the speed
    // caveat, and a single level gives no mixed-level caveat.
    EXPECT_FALSE(ComfortKey::from({run(-2, 90, 0.96), run(0, 70, 1.0)}).caveat);
    // A slower best key outweighs mixed levels.
    EXPECT_EQ(ComfortKey::from({run(-2, 90, 0.8, "Легко"), run(0, 70, 1.0, "Средне")}).caveat->left(30),
              slower.caveat->left(30));
}

// Twelve runs at one shift still count as thin. With no other shift to compare there is no choice,
// and no unshifted entry exists.
TEST(ComfortKey, oneKeyIsThinHoweverOftenItWasSung) {
    QList<ResultRecord> history;
    for (int i = 0; i < 12; ++i)
        history.append(run(2, 60 + i, 0.5, i % 2 ? "Легко" : "Сложно"));
    const ComfortKey key = ComfortKey::from(history);
    EXPECT_TRUE(key.thin);
    EXPECT_FALSE(key.caveat);
    EXPECT_FALSE(key.hasChoice());
    EXPECT_FALSE(key.unshifted);
    // Two keys with a single run in the best one are thin as well.
    EXPECT_TRUE(ComfortKey::from({run(1, 90), run(0, 50), run(0, 50)}).thin);
}

TEST(ComfortKey, writesShiftsWithARealMinusSign) {
    EXPECT_EQ(ComfortKey::fmt(-3), QString(QChar(0x2212)) + "3");
    EXPECT_EQ(ComfortKey::fmt(2), "+2");
    EXPECT_EQ(ComfortKey::fmt(0), "±0");
}

} // namespace
} // namespace kiv
