/*
 * Checks sineBlock against std::sin over a list of edge phases plus 120000 random ones drawn from
 * six widening ranges. A second test checks that infinity and NaN both give NaN.
 */
#include "core/audio/sineblock.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kiv {
namespace {

TEST(SineBlock, staysWithin1e15OfStdSinAtEveryPhaseAnOscillatorReaches) {
    // The phases of a long note's high harmonic grow past 10^7; beyond 2^27 std::sin takes over.
    std::vector<double> phases = {0.0,
                                  -0.0,
                                  std::numbers::pi / 2,
                                  std::numbers::pi,
                                  -std::numbers::pi,
                                  1e6 * std::numbers::pi,
                                  0x1p27,
                                  -0x1p27,
                                  0x1p27 + 1,
                                  1e300};
    // A fixed seed, so every run checks the same phases.
    std::mt19937_64 random(7);
    // Ranges from 1 to 1e10, each with 20000 draws, so that small phases are sampled as densely as
    // the huge ones.
    for (double range : {1.0, 100.0, 1e4, 1e6, 1e8, 1e10}) {
        std::uniform_real_distribution<double> in(-range, range);
        for (int i = 0; i < 20000; ++i)
            phases.push_back(in(random));
    }
    std::vector<double> sines(phases.size());
    sineBlock(phases, sines);
    double worst = 0;
    for (size_t i = 0; i < phases.size(); ++i)
        worst = std::max(worst, std::abs(sines[i] - std::sin(phases[i])));
    // The bound applies to the single worst absolute difference over all phases, not to an
    // average.
    EXPECT_LE(worst, 1e-15);
}

TEST(SineBlock, givesNanForWhatHasNoSine) {
    const std::vector<double> phases = {std::numeric_limits<double>::infinity(), std::nan("")};
    std::vector<double> sines(phases.size());
    sineBlock(phases, sines);
    EXPECT_TRUE(std::isnan(sines[0]));
    EXPECT_TRUE(std::isnan(sines[1]));
}

} // namespace
} // namespace kiv
