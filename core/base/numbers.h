#pragma once

#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

// Rounding and number texts shared by every subsystem.
//
// "round" in this code base always means halves away from zero (std::round); "converted to an
// integer" drops the fraction. Every float-to-integer cast goes through one of these helpers so
// that NaN and infinities never reach a cast (which would be undefined behaviour).
namespace kiv {

// Halves away from zero, clamped into [lo, hi]; NaN gives `nanValue`.
inline std::int64_t roundToInt(double x, std::int64_t lo = std::numeric_limits<std::int32_t>::min(),
                               std::int64_t hi = std::numeric_limits<std::int32_t>::max(),
                               std::int64_t nanValue = 0) {
    if (std::isnan(x))
        return nanValue;
    const double r = std::round(x);
    if (r <= static_cast<double>(lo))
        return lo;
    if (r >= static_cast<double>(hi))
        return hi;
    return static_cast<std::int64_t>(r);
}

// Drops the fraction (towards zero), clamped into [lo, hi]; NaN gives `nanValue`.
inline std::int64_t truncToInt(double x, std::int64_t lo = std::numeric_limits<std::int32_t>::min(),
                               std::int64_t hi = std::numeric_limits<std::int32_t>::max(),
                               std::int64_t nanValue = 0) {
    if (std::isnan(x))
        return nanValue;
    const double t = std::trunc(x);
    if (t <= static_cast<double>(lo))
        return lo;
    if (t >= static_cast<double>(hi))
        return hi;
    return static_cast<std::int64_t>(t);
}

// `value` with exactly `decimals` digits after a decimal point (C locale: engine and file values).
QString fixedPoint(double value, int decimals);

// The same with a decimal comma, for labels and messages.
QString decimalComma(double value, int decimals);

// The shortest text of `value` with at most `maxDecimals` digits after a decimal comma:
// 1.5 -> "1,5", 2.0 -> "2".
QString decimalCommaTrimmed(double value, int maxDecimals);

// Minutes and two-digit seconds of a duration: 75 s -> "1:15". Negative durations show as 0:00.
QString minutesSeconds(double seconds);

// Megabytes as the user reads them: bytes / 1048576.
inline double megabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

} // namespace kiv
