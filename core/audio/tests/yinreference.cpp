/*
 * Computes YIN directly: the squared differences over W = n/2 samples for lags 1 to W−1, then
 * cumulative-mean normalisation. It then takes the first lag from 2 under 0.2, descends to the
 * local minimum and refines it with a parabola.
 */
#include "core/audio/tests/yinreference.h"

#include <vector>

namespace kiv::testing {

YinResult referenceYin(std::span<const double> frame, double sampleRate) {
    const int n = static_cast<int>(frame.size());
    const int w = n / 2;
    const double* x = frame.data();

    // Difference function.
    std::vector<double> d(static_cast<std::size_t>(w > 0 ? w : 0), 0.0);
    for (int tau = 1; tau < w; ++tau) {
        double sum = 0;
        for (int j = 0; j < w; ++j) {
            const double delta = x[j] - x[j + tau];
            sum += delta * delta;
        }
        d[tau] = sum;
    }

    // Cumulative-mean normalisation.
    std::vector<double> dn(d.size(), 0.0);
    if (w > 0)
        dn[0] = 1;
    double running = 0;
    for (int tau = 1; tau < w; ++tau) {
        running += d[tau];
        // d'(τ) = d(τ)·τ / (d(1) + … + d(τ)). For silence this is 0/0, a NaN.
        dn[tau] = d[tau] * tau / running;
    }

    // Absolute threshold, then descent.
    int tau = 2;
    // A NaN fails the comparison with 0.2 and is skipped, so silence gives no pitch.
    while (tau < w && !(dn[tau] < 0.2))
        ++tau;
    if (tau >= w)
        return kNoPitch;
    while (tau + 1 < w && dn[tau + 1] < dn[tau])
        ++tau;

    const double confidence = 1 - dn[tau];
    double refined;
    if (tau + 1 < w) {
        const double s0 = dn[tau - 1];
        const double s1 = dn[tau];
        const double s2 = dn[tau + 1];
        refined = tau + (s2 - s0) / (2 * (2 * s1 - s2 - s0));
    } else {
        // The last lag has no right neighbour, so the lower of it and the lag before it is taken.
        refined = dn[tau] > dn[tau - 1] ? tau - 1 : tau;
    }
    return YinResult{sampleRate / refined, confidence, true};
}

} // namespace kiv::testing
