#include "core/settings/practicetime.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <limits>

namespace kiv {
namespace {

TEST(PracticeTime, estimatesLegacySecondsInWholeFiveMinutes) {
    const struct {
        QList<std::int64_t> timesMs;
        int seconds;
    } cases[] = {
        {{}, 0},
        {{1000}, 0},                  // 60 rounded down
        {{0, 100'000, 5'000'000}, 0}, // 60 + 100 + 60 = 220
        {{0, 200'000, 400'000, 600'000, 800'000, 1'000'000, 1'200'000, 1'400'000, 1'600'000, 1'800'000},
         1800},
        {{0, 10'000'000, 20'000'000, 30'000'000, 40'000'000}, 300}, // five periods of 60 s
        {{0, 1'000'000}, 300},                                      // 60 + 300 (gap capped)
        // A gap of exactly 1800 s is still practice, capped at 300; only a longer one starts a
        // new period. Gaps are whole seconds, the fraction dropped.
        {{0, 1'800'000}, 300}, // 60 + 300
        {{0, 1'800'999}, 300}, // 1800.999 s is 1800 s
        {{0, 1'801'000}, 0},   // 60 + 60
        // Times read from a damaged file: a gap beyond the int64 range is still a new period.
        {{-9'223'372'036'854'775'807, 1'765'000'000'000, 1'765'000'240'000, 1'765'000'480'000},
         600}, // 60 + 60 + 2 x 240
        {{std::numeric_limits<std::int64_t>::min(), 0, 240'000, std::numeric_limits<std::int64_t>::max()},
         300}, // 60 + 60 + 240 + 60
    };
    for (const auto& c : cases)
        EXPECT_EQ(PracticeTime::legacySecFrom(c.timesMs), c.seconds) << ::testing::PrintToString(c.timesMs);
}

TEST(PracticeTime, dayKeyCountsLocalCalendarDays) {
    for (const QTime& time : {QTime(0, 0), QTime(0, 30), QTime(12, 0), QTime(23, 59)})
        EXPECT_EQ(PracticeTime::dayKey(QDateTime(QDate(1970, 1, 2), time).toMSecsSinceEpoch()), 1);
    EXPECT_EQ(PracticeTime::dayKey(QDateTime(QDate(2024, 3, 1), QTime(9, 0)).toMSecsSinceEpoch()),
              QDate(1970, 1, 1).daysTo(QDate(2024, 3, 1)));
}

TEST(SungClock, countsSmallStepsAndSkipsJumps) {
    SungClock clock;
    clock.begin(0);
    for (double t : {0.1, 0.2, 1.5, 1.6})
        clock.step(t);
    EXPECT_NEAR(clock.total(), 0.3, 1e-12);
    clock.step(1.4); // a small step back changes nothing
    EXPECT_DOUBLE_EQ(clock.last(), 1.6);
    clock.step(0.5); // a jump back moves on
    EXPECT_DOUBLE_EQ(clock.last(), 0.5);
    clock.step(std::nan(""));
    clock.step(0.6);
    EXPECT_NEAR(clock.total(), 0.3, 1e-12);
    clock.reset();
    EXPECT_EQ(clock.total(), 0);
    EXPECT_DOUBLE_EQ(clock.last(), 0.6); // reset keeps the position
}

TEST(SungClock, takesAStepOfExactlyHalfASecondEitherWayAsAJump) {
    const struct {
        const char* what;
        double from, to;
        double total, last;
    } cases[] = {
        {"exactly 0.5 forward: not counted, moves on", 0, 0.5, 0, 0.5},
        {"just under 0.5 forward: counted", 0, 0.4999, 0.4999, 0.4999},
        {"exactly 0.5 back: moves on", 1, 0.5, 0, 0.5},
        {"just under 0.5 back: nothing changes", 1, 0.5001, 0, 1},
    };
    for (const auto& c : cases) {
        SungClock clock;
        clock.begin(c.from);
        clock.step(c.to);
        EXPECT_EQ(clock.total(), c.total) << c.what;
        EXPECT_EQ(clock.last(), c.last) << c.what;
    }
}

} // namespace
} // namespace kiv
