/*
 * Checks the numeric helpers: rounding and truncation to integers with clamping and a NaN
 * fallback, comma and point formatting, and minute:second display.
 */
#include "core/base/numbers.h"

#include <gtest/gtest.h>
#include <limits>

namespace kiv {
namespace {

// Halves round away from zero. NaN gives 0, and infinities or values past the range clamp to the
// 32-bit limits by default.
TEST(Numbers, roundsHalvesAwayFromZeroAndGuardsNonFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        std::int64_t expected;
    } cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {1.5, 2},
        {2.5, 3},
        {-2.5, -3},
        {2.4999, 2},
        {std::nan(""), 0},
        {inf, std::numeric_limits<std::int32_t>::max()},
        {-inf, std::numeric_limits<std::int32_t>::min()},
        {1e300, std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundToInt(c.x), c.expected) << c.x;
    // With explicit bounds 0..100, the value 250 clamps to 100.
    EXPECT_EQ(roundToInt(250.0, 0, 100), 100);
    EXPECT_EQ(truncToInt(-2.9), -2);
    EXPECT_EQ(truncToInt(2.9), 2);
    // The fourth argument is the result for NaN, here 7.
    EXPECT_EQ(truncToInt(std::nan(""), 0, 10, 7), 7);
}

TEST(Numbers, formatsDecimalCommaAndPoint) {
    EXPECT_EQ(decimalComma(1.5, 2), QStringLiteral("1,50"));
    // Only the given digits are shown, so 0.125 at one digit is "0,1".
    EXPECT_EQ(decimalComma(0.125, 1), QStringLiteral("0,1"));
    EXPECT_EQ(fixedPoint(120.0, 2), QStringLiteral("120.00"));
    EXPECT_EQ(decimalCommaTrimmed(1.5, 2), QStringLiteral("1,5"));
    EXPECT_EQ(decimalCommaTrimmed(2.0, 2), QStringLiteral("2"));
    // A value that rounds to zero prints as "0", with no minus sign.
    EXPECT_EQ(decimalCommaTrimmed(-0.001, 2), QStringLiteral("0"));
}

TEST(Numbers, showsMinutesWithTwoDigitSeconds) {
    EXPECT_EQ(minutesSeconds(0), QStringLiteral("0:00"));
    // Fractional seconds are dropped, minutes are not folded into hours, and negative times show
    // as zero.
    EXPECT_EQ(minutesSeconds(75.9), QStringLiteral("1:15"));
    EXPECT_EQ(minutesSeconds(3600), QStringLiteral("60:00"));
    EXPECT_EQ(minutesSeconds(-3), QStringLiteral("0:00"));
    EXPECT_DOUBLE_EQ(megabytes(3 * 1048576), 3.0);
}

} // namespace
} // namespace kiv
