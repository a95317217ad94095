#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Tick arithmetic on the 64-bit values of a project, which a hand-edited project.json may set to
// anything: sums and narrowings saturate instead of overflowing. Internal to the library.
namespace kiv::desknumbers {

inline int clampToInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace kiv::desknumbers
