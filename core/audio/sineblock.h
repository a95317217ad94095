#pragma once

#include <span>

namespace kiv {

// out[i] = sin(radians[i]) for a block of phases, vectorised: within 1e-15 of std::sin for every
// argument (exact Cody-Waite reduction by pi up to |x| = 2^27, std::sin itself beyond and for
// infinities and NaN). The guide synthesiser's oscillators spend most of their time here.
// `out` holds at least radians.size() values and does not overlap `radians`. Pure; any thread.
void sineBlock(std::span<const double> radians, std::span<double> out);

} // namespace kiv
