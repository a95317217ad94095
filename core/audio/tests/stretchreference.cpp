/*
 * A plain reference for the time stretch and pitch shift. referenceStretch derives a pitch ratio
 * and a time factor from the plan, and may resample the analysis signal first. It then finds one
 * WSOLA offset per 1024-sample hop with search and bestLag, scored by referenceScore, and
 * overlap-adds Hann-windowed 2048-sample frames at those offsets. A windowed-sinc table does the
 * resampling. Each channel is then fitted to length and faded, and all channels share one limiter
 * gain. The offsets are found once on the analysis signal and reused for every channel, so the
 * channels stay aligned.
 */
#include "stretchreference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kiv::testing {

namespace {

using std::int64_t;

constexpr double kPi = std::numbers::pi;

// A periodic Hann window of 2048 points, with w[0] = 0 and w[1024] = 1. Two copies overlapping by
// half sum to 1.
std::vector<double> hannWindow() {
    std::vector<double> w(2048);
    for (int i = 0; i < 2048; ++i)
        w[size_t(i)] = (1 - std::cos(2 * kPi * i / 2048)) / 2;
    return w;
}

} // namespace

// Only the candidate's energy divides the score, because the reference window stays fixed while
// candidates are compared. The 1e-9 keeps a silent candidate from dividing by zero. It reads up to
// ref + 1023 and c + 1023, so both windows must lie inside x.
double referenceScore(const std::vector<float>& x, int64_t ref, int64_t c, int step) {
    double num = 0;
    double energy = 0;
    for (int64_t k = 0; k < 1024; k += step) {
        const double a = x[size_t(ref + k)];
        const double b = x[size_t(c + k)];
        num += a * b;
        energy += b * b;
    }
    return num / std::sqrt(energy + 1e-9);
}

namespace {

// Searches coarse to fine. First every fourth lag in [lo, hi] is scored on every second sample,
// starting from the nominal lag clamped into range. Then every lag within 4 of the coarse winner
// is scored on every sample. Strict > keeps the earliest of equal scores. Example: a coarse best
// of 48 with lo 0 gives a fine search over 44..52.
int64_t bestLag(const std::vector<float>& x, int64_t ref, int64_t nominal, int64_t lo, int64_t hi) {
    int64_t best = std::clamp(nominal, lo, hi);
    double bestScore = referenceScore(x, ref, best, 2);
    for (int64_t c = lo; c <= hi; c += 4) {
        const double s = referenceScore(x, ref, c, 2);
        if (s > bestScore) {
            best = c;
            bestScore = s;
        }
    }
    const int64_t from = std::max(lo, best - 4);
    const int64_t to = std::min(hi, best + 4);
    int64_t winner = from;
    double winnerScore = referenceScore(x, ref, from, 1);
    for (int64_t c = from + 1; c <= to; ++c) {
        const double s = referenceScore(x, ref, c, 1);
        if (s > winnerScore) {
            winner = c;
            winnerScore = s;
        }
    }
    return winner;
}

// Frame i's nominal input position is i·1024/alpha, rounded; alpha 2 steps it by 512. Each later
// frame goes where the input best continues the previous frame's next 1024 samples, within ±1024
// of nominal. Once a window would run past the signal, searching stops for good and the remaining
// frames take their nominal positions.
std::vector<int64_t> search(const std::vector<float>& x, double alpha, int64_t frames) {
    const auto n = int64_t(x.size());
    std::vector<int64_t> offsets(static_cast<size_t>(frames));
    bool searching = true;
    double s = 0;
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t d = std::llround(s);
        int64_t offset = d;
        if (i > 0 && searching) {
            const int64_t previous = offsets[size_t(i - 1)];
            const int64_t lo = std::max<int64_t>(d - 1024, 0);
            const int64_t hi = std::min(n - 2048, d + 1024);
            if (hi < lo || previous + 2048 > n)
                searching = false;
            else
                offset = bestLag(x, previous + 1024, d, lo, hi);
        }
        offsets[size_t(i)] = offset;
        s += 1024 / alpha;
    }
    return offsets;
}

std::vector<float> overlapAdd(const std::vector<float>& y, const std::vector<int64_t>& offsets,
                              int64_t target, const std::vector<double>& w) {
    const auto frames = int64_t(offsets.size());
    const auto length = int64_t(y.size());
    // Large enough for every frame written at 1024·i plus 2048 samples, or for target if that is
    // longer. The result is then cut to target.
    const int64_t buffer = std::max(frames == 0 ? 0 : (frames - 1) * 1024 + 2048, target);
    std::vector<double> out(size_t(buffer), 0.0);
    std::vector<double> norm(size_t(buffer), 0.0);
    for (int64_t i = 0; i < frames; ++i) {
        const int64_t d = offsets[size_t(i)];
        // A frame near the input's end adds only the samples that exist, yet its full window still
        // goes into norm.
        const int64_t count = std::min<int64_t>(2048, length - d);
        for (int64_t j = 0; j < count; ++j)
            out[size_t(1024 * i + j)] += double(y[size_t(d + j)]) * w[size_t(j)];
        for (int64_t j = 0; j < 2048; ++j)
            norm[size_t(1024 * i + j)] += w[size_t(j)];
    }
    std::vector<float> result(static_cast<size_t>(target));
    for (int64_t p = 0; p < target; ++p) {
        double v = out[size_t(p)];
        // Where the windows sum to almost nothing, as at p = 0 where w[0] = 0, the value is left
        // undivided.
        if (norm[size_t(p)] > 0.001)
            v /= norm[size_t(p)];
        result[size_t(p)] = float(v);
    }
    return result;
}

// Builds 128 fractional phases of 32 taps each. The cutoff is 0.5/c cycles per sample with c =
// max(ratio, 1), so downsampling lowers it. The taps carry a Blackman window over ±16 and are
// normalised per phase to sum to 1, which passes a constant at unit gain.
std::vector<float> sincTable(double ratio) {
    const double c = std::max(ratio, 1.0);
    std::vector<float> table(128 * 32);
    for (int q = 0; q < 128; ++q) {
        double h[32];
        double sum = 0;
        for (int k = 0; k < 32; ++k) {
            // t is the tap's distance from the read position. Tap 15 sits on sample j, and q/128
            // is the fraction past it.
            const double t = double(k) - 15 - double(q) / 128;
            double v = t == 0 ? 1 / c : std::sin(2 * kPi * (0.5 / c) * t) / (kPi * t);
            v *= 0.42 + 0.5 * std::cos(kPi * t / 16) + 0.08 * std::cos(2 * kPi * t / 16);
            h[k] = v;
            sum += v;
        }
        for (int k = 0; k < 32; ++k)
            table[size_t(q * 32 + k)] = float(h[k] / sum);
    }
    return table;
}

std::vector<float> resample(const std::vector<float>& x, int64_t outputLength, double ratio,
                            const std::vector<float>& table) {
    const auto length = int64_t(x.size());
    std::vector<float> out(static_cast<size_t>(outputLength));
    for (int64_t i = 0; i < outputLength; ++i) {
        // Output i reads input position i·ratio, with the fraction rounded to one of 128 phases. A
        // fraction that rounds to 128 moves to phase 0 of the next sample: 10.997 becomes j 11,
        // phase 0.
        const double pos = double(i) * ratio;
        auto j = int64_t(std::floor(pos));
        int64_t phase = std::llround((pos - double(j)) * 128);
        if (phase == 128) {
            phase = 0;
            ++j;
        }
        // Eight partial sums over the taps k = l, l + 8, l + 16, l + 24, combined pairwise.
        double part[8];
        for (int64_t l = 0; l < 8; ++l) {
            for (int64_t k = l; k < 32; k += 8) {
                const int64_t at = j - 15 + k;
                // Taps that fall outside the input read zero.
                const double v = at >= 0 && at < length ? double(x[size_t(at)]) : 0.0;
                const double product = v * double(table[size_t(phase * 32 + k)]);
                // The first tap of each partial sum starts it, so part needs no zeroing.
                part[l] = k == l ? product : part[l] + product;
            }
        }
        const double sum =
            ((part[0] + part[4]) + (part[2] + part[6])) + ((part[1] + part[5]) + (part[3] + part[7]));
        out[size_t(i)] = float(sum);
    }
    return out;
}

} // namespace

StretchResult referenceStretch(const StretchPlan& plan, const std::vector<std::vector<float>>& channels,
                               const std::vector<float>& mono, int sampleRate) {
    // Example: 12 semitones at speed 1 gives p = 2 and a = 2. The signal is resampled to n/2
    // samples and then stretched back to outLen = n.
    const double p = std::pow(2.0, plan.semitones() / 12.0);
    const double a = p / plan.speed();
    const bool resampling = plan.semitones() != 0;
    const bool stretching = std::fabs(a - 1) > 1e-9;
    // Resampling comes before the stretch only when the pitch goes up; otherwise it follows the
    // stretch.
    const bool resampleFirst = resampling && p > 1;

    const size_t count = channels.size();
    // A single channel is analysed itself. With several channels the given mono mix is analysed
    // instead.
    std::vector<float> analysis = count == 1 ? channels[0] : mono;
    const auto n = int64_t(analysis.size());
    const int64_t outLen = std::llround(double(n) / plan.speed());
    const int64_t m = resampleFirst ? std::llround(double(n) / p) : outLen;
    const int64_t o = resampleFirst ? outLen : std::llround(double(n) * a);
    // One frame per 1024 output samples, rounded up, so o = 5000 gives 5 frames.
    const int64_t frames = stretching ? (o + 1023) / 1024 : 0;

    const std::vector<double> window = hannWindow();
    const std::vector<float> table = resampling ? sincTable(p) : std::vector<float>();
    if (resampleFirst)
        analysis = resample(analysis, m, p, table);
    const std::vector<int64_t> offsets = stretching ? search(analysis, a, frames) : std::vector<int64_t>();

    std::vector<std::vector<float>> out;
    for (size_t ch = 0; ch < count; ++ch) {
        // With one channel the analysis signal has already been resampled, so it is reused rather
        // than resampled again.
        std::vector<float> y = count == 1 ? analysis : channels[ch];
        if (resampleFirst) {
            if (count > 1)
                y = resample(y, m, p, table);
            if (stretching)
                y = overlapAdd(y, offsets, o, window);
        } else {
            if (stretching)
                y = overlapAdd(y, offsets, o, window);
            if (resampling)
                y = resample(y, outLen, p, table);
        }
        // Pads with zeros or cuts to exactly round(n/speed) samples.
        y.resize(size_t(outLen), 0.0f);
        const auto length = int64_t(y.size());
        // A linear fade at both ends: 5 ms gives 221 samples at 44100 Hz. It is capped at half the
        // length, so on a short clip the two fades never overlap.
        const int64_t c = std::min<int64_t>(std::llround(sampleRate * 0.005), length / 2);
        for (int64_t i = 0; i < c; ++i) {
            const double g = double(i) / double(c);
            y[size_t(i)] = float(double(y[size_t(i)]) * g);
            y[size_t(length - 1 - i)] = float(double(y[size_t(length - 1 - i)]) * g);
        }
        out.push_back(std::move(y));
    }

    float peak = 0;
    for (const auto& y : out)
        for (float v : y)
            peak = std::max(peak, std::fabs(v));
    double gain = 1;
    // One gain for all channels keeps their balance. It brings the peak to 0.99 and is returned
    // with the result.
    if (double(peak) > 0.99) {
        gain = 0.99 / double(peak);
        for (auto& y : out)
            for (float& v : y)
                v = float(double(v) * gain);
    }
    return StretchResult(std::move(out), gain);
}

} // namespace kiv::testing
