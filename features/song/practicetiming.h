#pragma once

#include <cmath>
#include <cstdint>

// The run's durations: seconds as whole microseconds, as the run clock keeps them.
namespace kiv::practicetiming {

// x seconds rounded to whole microseconds (halves away from zero); 0 for what is not a number or
// lies beyond a 64-bit count of microseconds.
inline std::int64_t durationUs(double seconds) {
    const double us = seconds * 1e6;
    return std::isfinite(us) && std::abs(us) < 9e18 ? std::llround(us) : 0;
}

inline double seconds(std::int64_t us) {
    return double(us) / 1e6;
}

// How far back the note field's trail reaches, live and in a replay; the octave fold reads the
// same stretch as its context.
inline constexpr double kRecentSec = 2.5;

} // namespace kiv::practicetiming
