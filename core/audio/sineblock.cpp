#include "core/audio/sineblock.h"

#include <cmath>
#include <cstddef>
#include <iterator>

namespace kiv {

namespace {

// 1/pi, and pi split into three 26-bit parts and a rest: k x each part is exact for |k| < 2^27,
// so x - k pi is found to within an ulp of the result.
constexpr double kInvPi = 0x1.45f306dc9c883p-2;
constexpr double kPi1 = 0x1.921fb58p+1;
constexpr double kPi2 = -0x1.dde974p-26;
constexpr double kPi3 = 0x1.1a62630p-53;
constexpr double kPi4 = 0x1.8a2e03707344ap-80;
constexpr double kExactLimit = 0x1p27;

// Adding and taking away 1.5 x 2^52 rounds a double to the nearest integer (ties to even) for
// |x| < 2^51, in plain arithmetic that vectorises.
constexpr double kRoundMagic = 0x1.8p52;

// The Taylor series of sin(r) = r + r u (c1 + u (c2 + ...)), u = r^2, c_i = (-1)^i / (2i + 1)!,
// to r^21: on [-pi/2, pi/2] the first term left out, (pi/2)^23 / 23!, is 1.2e-18.
constexpr double kSinSeries[] = {
    -1.0 / 6,
    1.0 / 120,
    -1.0 / 5040,
    1.0 / 362880,
    -1.0 / 39916800,
    1.0 / 6227020800,
    -1.0 / 1307674368000,
    1.0 / 355687428096000,
    -1.0 / 121645100408832000.0,
    1.0 / 51090942171709440000.0,
};

inline double nearestInteger(double x) {
    return (x + kRoundMagic) - kRoundMagic;
}

// Branch-free so that it vectorises, at -O2 as well as -O3 (no aliasing check needed).
void sineKernel(const double* __restrict in, double* __restrict o, std::size_t n) {
    // sin(x) = (-1)^k sin(r) with r = x - k pi in [-pi/2, pi/2], and (-1)^k = 1 - 2 p^2 with
    // p = k - 2 round(k / 2) in {-1, 0, 1}.
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in[i];
        const double k = nearestInteger(x * kInvPi);
        const double p = k - 2 * nearestInteger(k * 0.5);
        double r = x - k * kPi1;
        r = r - k * kPi2;
        r = r - k * kPi3;
        r = r - k * kPi4;
        const double u = r * r;
        double q = kSinSeries[std::size(kSinSeries) - 1];
        for (std::size_t t = std::size(kSinSeries) - 1; t-- > 0;)
            q = kSinSeries[t] + u * q;
        const double s = r + r * u * q;
        o[i] = (1 - 2 * p * p) * s;
    }
}

} // namespace

void sineBlock(std::span<const double> radians, std::span<double> out) {
    const double* in = radians.data();
    const std::size_t n = radians.size();
    double* o = out.data();
    sineKernel(in, o, n);
    for (std::size_t i = 0; i < n; ++i)
        if (!(std::fabs(in[i]) <= kExactLimit))
            o[i] = std::sin(in[i]);
}

} // namespace kiv
