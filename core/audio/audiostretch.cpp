#include "core/audio/audiostretch.h"

#include "core/audio/audiostretchtuning.h"
#include "core/audio/stretchcrew.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

namespace kiv {

namespace {

using std::int64_t;

constexpr double kPi = std::numbers::pi;

// WSOLA: frames of 2048 samples laid 1024 apart in the output, each searched within 1024 samples
// of its nominal input position, first every 4 samples at half resolution (every second sample
// of a 1024-sample window), then at full resolution within 4 samples of the best.
constexpr int kFrame = 2048;
constexpr int kHop = 1024;
constexpr int kSearchRange = 1024;
constexpr int kWindow = 1024;
constexpr int kCoarseStep = 4;
constexpr int kFineRadius = 4;
constexpr int kHalfTerms = kWindow / 2;       // 512 products per half-resolution score
constexpr int kFineCandidates = 2 * kFineRadius + 1;
constexpr double kEnergyFloor = 1e-9;         // keeps a silent candidate's score finite
constexpr double kNormFloor = 0.001;          // where the windows barely overlap, nothing is divided
constexpr int kSearchReportFrames = 256;

// Resampler: 128 fractional phases of a 32-tap kernel whose taps cover -15 ... +16 around the
// read position.
constexpr int kPhases = 128;
constexpr int kTaps = 32;
constexpr int kCentreTap = 15;
constexpr int64_t kResampleReportOutputs = 65536;

constexpr double kFadeSec = 0.005;            // 221 samples at 44100 Hz
constexpr double kPeakCeiling = 0.99;

// Progress weights, roughly the multiply-adds of each step.
constexpr double kSearchWeightPerFrame = 272000;
constexpr double kResampleWeightPerSample = kTaps;
constexpr double kOverlapWeightPerFrame = 2.0 * kFrame;

// Lengths above 2^53 samples are not exact in the double arithmetic that derives them, and far
// beyond any memory.
constexpr double kMaxLength = 9007199254740992.0;

int64_t roundedLength(double samples) {
    if (!(samples >= 0 && samples <= kMaxLength))
        throw std::length_error("AudioStretch: the output would not fit in memory");
    return std::llround(samples);
}

void checkSpeed(double speed) {
    if (!std::isfinite(speed) || !(speed > 0))
        throw std::invalid_argument("AudioStretch: the speed must be finite and above 0, not " +
                                    std::to_string(speed));
}

// The overall fraction: each step reports its own fraction, scaled by its weight and placed after
// the work done before it. Steps run and advance in order, so the fractions never decrease.
class Progress {
public:
    Progress(const AudioStretch::ProgressFn& report, double total) : m_report(report), m_total(total) {}

    void step(double weight, double fraction) const {
        if (m_report)
            m_report((m_done + weight * fraction) / m_total);
    }
    void advance(double weight) { m_done += weight; }
    void finish() const {
        if (m_report)
            m_report(1.0);
    }

private:
    const AudioStretch::ProgressFn& m_report;
    double m_total;
    double m_done = 0;
};

// A step's own fraction, reported through the overall one.
class StepProgress {
public:
    StepProgress(const Progress& progress, double weight) : m_progress(progress), m_weight(weight) {}
    void operator()(double fraction) const { m_progress.step(m_weight, fraction); }

private:
    const Progress& m_progress;
    double m_weight;
};

// --- Vector kernels of the offset search ------------------------------------------------------
//
// A score is sum(r[k] x[c + k]) / sqrt(sum(x[c + k]^2) + 1e-9) over the window, both sums in
// double (the products of two floats are exact in double), k ascending. The kernels give each
// candidate a lane of its own, so that every lane adds its terms in exactly that order: the same
// sums to the bit as one candidate after another, whatever the vector width.

template <int W> struct Lanes {
    typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// Through an out parameter: a vector returned by value would change the calling convention
// between the default and the wider instruction sets.
template <typename V> [[gnu::always_inline]] inline void loadLanes(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

// The coarse candidates lo + 4j, scored over k = 0, 2, ... 1022, for j in [j0, j0 + W G). With
// e[t] = x[lo + 4t] and o[t] = x[lo + 4t + 2], the term k = 2m of candidate j is e[j + m / 2]
// for even m and o[j + m / 2] for odd m: consecutive candidates are consecutive in e and o, so a
// lane's terms load as one vector.
template <int W, int G>
[[gnu::always_inline]] inline void coarseKernel(const double* r, const double* e, const double* o, int j0,
                                                double* scores) {
    using V = typename Lanes<W>::type;
    V num[G] = {};
    V energy[G] = {};
    for (int u = 0; u < kHalfTerms / 2; ++u) {
        const double r0 = r[2 * u];
        const double r1 = r[2 * u + 1];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            V v;
            loadLanes(v, e + j0 + g * W + u);
            num[g] += r0 * v;
            energy[g] += v * v;
        }
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            V v;
            loadLanes(v, o + j0 + g * W + u);
            num[g] += r1 * v;
            energy[g] += v * v;
        }
    }
    double n[W * G];
    double en[W * G];
    std::memcpy(n, num, sizeof n);
    std::memcpy(en, energy, sizeof en);
    for (int l = 0; l < W * G; ++l)
        scores[j0 + l] = n[l] / std::sqrt(en[l] + kEnergyFloor);
}

// The fine candidates from + l for l < 16, scored over every k < 1024, with s[t] = x[from + t].
template <int W>
[[gnu::always_inline]] inline void fineKernel(const double* r, const double* s, double* scores) {
    using V = typename Lanes<W>::type;
    constexpr int G = 16 / W;
    V num[G] = {};
    V energy[G] = {};
    for (int k = 0; k < kWindow; ++k) {
        const double rk = r[k];
#pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            V v;
            loadLanes(v, s + k + g * W);
            num[g] += rk * v;
            energy[g] += v * v;
        }
    }
    double n[16];
    double en[16];
    std::memcpy(n, num, sizeof n);
    std::memcpy(en, energy, sizeof en);
    for (int l = 0; l < 16; ++l)
        scores[l] = n[l] / std::sqrt(en[l] + kEnergyFloor);
}

// 32 candidates per coarse chunk at every width: 4 to 16 vectors in flight, enough independent
// sums to hide the latency of the additions.
constexpr int kCoarseChunk = 32;

using CoarseFn = void (*)(const double*, const double*, const double*, int, double*);
using FineFn = void (*)(const double*, const double*, double*);

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void coarse8(const double* r, const double* e, const double* o, int j0,
                                                double* scores) {
    coarseKernel<8, kCoarseChunk / 8>(r, e, o, j0, scores);
}
__attribute__((target("avx512f"))) void fine8(const double* r, const double* s, double* scores) {
    fineKernel<8>(r, s, scores);
}
__attribute__((target("avx2"))) void coarse4(const double* r, const double* e, const double* o, int j0,
                                             double* scores) {
    coarseKernel<4, kCoarseChunk / 4>(r, e, o, j0, scores);
}
__attribute__((target("avx2"))) void fine4(const double* r, const double* s, double* scores) {
    fineKernel<4>(r, s, scores);
}
#endif
void coarse2(const double* r, const double* e, const double* o, int j0, double* scores) {
    coarseKernel<2, kCoarseChunk / 2>(r, e, o, j0, scores);
}
void fine2(const double* r, const double* s, double* scores) {
    fineKernel<2>(r, s, scores);
}

struct SearchKernels {
    CoarseFn coarse;
    FineFn fine;
};

int detectWidestLanes() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 8;
    if (__builtin_cpu_supports("avx2"))
        return 4;
#endif
    return 2;
}

SearchKernels searchKernels(int lanes) {
    switch (std::min(lanes, AudioStretch::widestVectorLanes())) {
#if defined(__x86_64__) || defined(__i386__)
    case 8:
        return {coarse8, fine8};
    case 4:
        return {coarse4, fine4};
#endif
    default:
        return {coarse2, fine2};
    }
}

// The score of one candidate, as the kernels compute it, for the nominal position off the coarse
// grid.
double scalarScore(const float* x, int64_t ref, int64_t c, int step) {
    double num = 0;
    double energy = 0;
    for (int k = 0; k < kWindow; k += step) {
        const double a = x[ref + k];
        const double b = x[c + k];
        num += a * b;
        energy += b * b;
    }
    return num / std::sqrt(energy + kEnergyFloor);
}

// --- WSOLA -------------------------------------------------------------------------------------

class Wsola {
public:
    explicit Wsola(double alpha, const SearchKernels& kernels) : m_alpha(alpha), m_kernels(kernels) {
        for (int i = 0; i < kFrame; ++i)
            m_window[size_t(i)] = (1 - std::cos(2 * kPi * i / 2048)) / 2;
    }

    // The input offsets of `frames` frames of the analysis signal x.
    std::vector<int64_t> search(std::span<const float> x, int64_t frames, StretchCrew& crew,
                                const StepProgress& progress);

    // Channel y laid out with those offsets, `target` samples long.
    std::vector<float> overlapAdd(std::span<const float> y, std::span<const int64_t> offsets, int64_t target,
                                  StretchCrew& crew) const;

private:
    int64_t bestLag(const float* x, int64_t ref, int64_t nominal, int64_t lo, int64_t hi, StretchCrew& crew);

    double m_alpha;
    SearchKernels m_kernels;
    std::array<double, kFrame> m_window;

    // Scratch of the search, sized once: the reference stretch, the two interleaved candidate
    // rows and the scores of one frame.
    std::vector<double> m_ref;
    std::vector<double> m_even;
    std::vector<double> m_odd;
    std::vector<double> m_scores;
    std::vector<double> m_fineRef;
    std::vector<double> m_fine;
};

std::vector<int64_t> Wsola::search(std::span<const float> x, int64_t frames, StretchCrew& crew,
                                   const StepProgress& progress) {
    constexpr int maxCandidates = 2 * kSearchRange / kCoarseStep + 1;
    constexpr int maxPadded = (maxCandidates + kCoarseChunk - 1) / kCoarseChunk * kCoarseChunk;
    m_ref.assign(kHalfTerms, 0.0);
    m_even.assign(maxPadded + kHalfTerms / 2, 0.0);
    m_odd.assign(maxPadded + kHalfTerms / 2, 0.0);
    m_scores.assign(maxPadded, 0.0);
    m_fineRef.assign(kWindow, 0.0);
    m_fine.assign(16 + kWindow, 0.0);

    const auto n = int64_t(x.size());
    std::vector<int64_t> offsets(static_cast<size_t>(frames));
    bool searching = true;
    double s = 0;
    for (int64_t i = 0; i < frames; ++i) {
        if (i % kSearchReportFrames == 0)
            progress(double(i) / double(frames));
        const int64_t d = std::llround(s);
        int64_t offset = d;
        if (i > 0 && searching) {
            const int64_t previous = offsets[size_t(i - 1)];
            const int64_t lo = std::max<int64_t>(d - kSearchRange, 0);
            const int64_t hi = std::min(n - kFrame, d + kSearchRange);
            // Past the end of the input there is nothing left to align: from here on the frames
            // take their nominal positions.
            if (hi < lo || previous + kFrame > n)
                searching = false;
            else
                offset = bestLag(x.data(), previous + kHop, d, lo, hi, crew);
        }
        offsets[size_t(i)] = offset;
        s += 1024 / m_alpha;
    }
    progress(1.0);
    return offsets;
}

int64_t Wsola::bestLag(const float* x, int64_t ref, int64_t nominal, int64_t lo, int64_t hi, StretchCrew& crew) {
    const int count = int((hi - lo) / kCoarseStep) + 1;
    const int chunks = (count + kCoarseChunk - 1) / kCoarseChunk;
    const int padded = chunks * kCoarseChunk;
    // Candidate lo + 4j reads x up to lo + 4j + 1022, so e and o hold count + 255 values; the
    // lanes past the last candidate read zeros and their scores are never looked at.
    const int rows = count + kHalfTerms / 2 - 1;
    for (int m = 0; m < kHalfTerms; ++m)
        m_ref[size_t(m)] = x[ref + 2 * m];
    for (int t = 0; t < rows; ++t) {
        m_even[size_t(t)] = x[lo + 4 * t];
        m_odd[size_t(t)] = x[lo + 4 * t + 2];
    }
    std::fill(m_even.begin() + rows, m_even.begin() + padded + kHalfTerms / 2, 0.0);
    std::fill(m_odd.begin() + rows, m_odd.begin() + padded + kHalfTerms / 2, 0.0);

    const double* r = m_ref.data();
    const double* e = m_even.data();
    const double* o = m_odd.data();
    double* scores = m_scores.data();
    const CoarseFn coarse = m_kernels.coarse;
    crew.run(chunks, [=](int64_t chunk) { coarse(r, e, o, int(chunk) * kCoarseChunk, scores); });

    // The candidates in ascending order after the clamped nominal position: a later one takes
    // over only with a strictly higher score.
    int64_t best = std::clamp(nominal, lo, hi);
    double bestScore = (best - lo) % kCoarseStep == 0 ? scores[(best - lo) / kCoarseStep]
                                                       : scalarScore(x, ref, best, 2);
    for (int j = 0; j < count; ++j) {
        if (scores[j] > bestScore) {
            best = lo + int64_t(j) * kCoarseStep;
            bestScore = scores[j];
        }
    }

    // The fine pass decides, even against a higher half-resolution score of the coarse best.
    const int64_t from = std::max(lo, best - kFineRadius);
    const int64_t to = std::min(hi, best + kFineRadius);
    const int fineCount = int(to - from) + 1;
    for (int k = 0; k < kWindow; ++k)
        m_fineRef[size_t(k)] = x[ref + k];
    const int fineRows = fineCount + kWindow - 1;
    for (int t = 0; t < fineRows; ++t)
        m_fine[size_t(t)] = x[from + t];
    std::fill(m_fine.begin() + fineRows, m_fine.end(), 0.0);
    double fineScores[16];
    m_kernels.fine(m_fineRef.data(), m_fine.data(), fineScores);
    int winner = 0;
    for (int l = 1; l < fineCount; ++l)
        if (fineScores[l] > fineScores[winner])
            winner = l;
    static_assert(kFineCandidates <= 16);
    return from + winner;
}

std::vector<float> Wsola::overlapAdd(std::span<const float> y, std::span<const int64_t> offsets, int64_t target,
                                     StretchCrew& crew) const {
    const auto frames = int64_t(offsets.size());
    const auto length = int64_t(y.size());
    std::vector<float> out(static_cast<size_t>(target));
    // Output block b (positions 1024 b ... 1024 b + 1023) takes the second half of frame b - 1 and
    // the first half of frame b, in that order, each sum starting from 0 as a zeroed buffer would:
    // the same additions as laying out one whole frame after another.
    constexpr int64_t blocksPerChunk = 16;
    const int64_t blocks = (target + kHop - 1) / kHop;
    const double* w = m_window.data();
    const float* in = y.data();
    float* result = out.data();
    crew.run((blocks + blocksPerChunk - 1) / blocksPerChunk, [&](int64_t chunk) {
        const int64_t lastBlock = std::min(blocks, (chunk + 1) * blocksPerChunk);
        for (int64_t b = chunk * blocksPerChunk; b < lastBlock; ++b) {
            const int64_t base = b * kHop;
            const int64_t positions = std::min<int64_t>(kHop, target - base);
            // How many samples of the block each frame covers from its input, and where.
            const bool hasFirst = b >= 1 && b - 1 < frames;
            const bool hasSecond = b < frames;
            const int64_t d1 = hasFirst ? offsets[size_t(b - 1)] : 0;
            const int64_t d2 = hasSecond ? offsets[size_t(b)] : 0;
            const int64_t count1 = hasFirst ? std::clamp<int64_t>(length - d1 - kHop, 0, kHop) : 0;
            const int64_t count2 = hasSecond ? std::clamp<int64_t>(length - d2, 0, kHop) : 0;
            const int64_t from1 = d1 + kHop;
            const double* w1 = w + kHop;
            const double* w2 = w;
            for (int64_t j = 0; j < positions; ++j) {
                double sum = 0;
                double norm = 0;
                if (hasFirst) {
                    if (j < count1)
                        sum += double(in[from1 + j]) * w1[j];
                    norm += w1[j];
                }
                if (hasSecond) {
                    if (j < count2)
                        sum += double(in[d2 + j]) * w2[j];
                    norm += w2[j];
                }
                if (norm > kNormFloor)
                    sum /= norm;
                result[base + j] = float(sum);
            }
        }
    });
    return out;
}

// --- Windowed-sinc resampler -------------------------------------------------------------------

class SincResampler {
public:
    // `ratio`: input samples advanced per output sample.
    explicit SincResampler(double ratio) : m_ratio(ratio), m_table(build(ratio)) {
        for (size_t i = 0; i < m_table.size(); ++i)
            m_taps[i] = m_table[i];
    }

    // x read at every ratio-th position, `outputs` samples.
    std::vector<float> apply(std::span<const float> x, int64_t outputs, StretchCrew& crew,
                             const StepProgress& progress) const;

private:
    static std::vector<float> build(double ratio);
    void applyRange(std::span<const float> x, int64_t first, int64_t stop, float* out) const;

    double m_ratio;
    std::vector<float> m_table;
    // The table again in double, which every product takes it as: read without conversion.
    std::array<double, kPhases * kTaps> m_taps;
};

std::vector<float> SincResampler::build(double ratio) {
    // Reading faster than 1:1 lowers the cut-off with the ratio, so that nothing folds back.
    const double c = std::max(ratio, 1.0);
    std::vector<float> table(size_t(kPhases * kTaps));
    for (int q = 0; q < kPhases; ++q) {
        // Computed and normalised in double, in tap order; rounded to float once.
        double h[kTaps];
        double sum = 0;
        for (int k = 0; k < kTaps; ++k) {
            const double t = double(k) - 15 - double(q) / 128;
            double v = t == 0 ? 1 / c : std::sin(2 * kPi * (0.5 / c) * t) / (kPi * t);
            v *= 0.42 + 0.5 * std::cos(kPi * t / 16) + 0.08 * std::cos(2 * kPi * t / 16);
            h[k] = v;
            sum += v;
        }
        // Unity gain for every phase, so that a constant signal stays constant.
        for (int k = 0; k < kTaps; ++k)
            table[size_t(q * kTaps + k)] = float(h[k] / sum);
    }
    return table;
}

std::vector<float> SincResampler::apply(std::span<const float> x, int64_t outputs, StretchCrew& crew,
                                        const StepProgress& progress) const {
    std::vector<float> out(static_cast<size_t>(outputs));
    // Batches of a few report intervals each, so that the crew's jobs stay large while progress
    // still arrives at every interval.
    constexpr int64_t chunkOutputs = 4096;
    const int64_t batchOutputs = kResampleReportOutputs * std::max(1, crew.size());
    for (int64_t first = 0; first < outputs; first += batchOutputs) {
        const int64_t stop = std::min(outputs, first + batchOutputs);
        for (int64_t i = first; i < stop; i += kResampleReportOutputs)
            progress(double(i) / double(outputs));
        crew.run((stop - first + chunkOutputs - 1) / chunkOutputs, [&](int64_t chunk) {
            const int64_t b = first + chunk * chunkOutputs;
            applyRange(x, b, std::min(stop, b + chunkOutputs), out.data());
        });
    }
    progress(1.0);
    return out;
}

void SincResampler::applyRange(std::span<const float> x, int64_t first, int64_t stop, float* out) const {
    const auto length = int64_t(x.size());
    const float* in = x.data();
    for (int64_t i = first; i < stop; ++i) {
        const double pos = double(i) * m_ratio;
        // pos >= 0: truncation is the floor, and a phase in [0, 128] rounds half up as round()
        // does; (pos - j) and its product by 128 are exact.
        auto j = int64_t(pos);
        const double scaled = (pos - double(j)) * kPhases;
        auto phase = int64_t(scaled);
        if (scaled - double(phase) >= 0.5)
            ++phase;
        if (phase == kPhases) {
            phase = 0;
            ++j;
        }
        const double* taps = m_taps.data() + phase * kTaps;
        const int64_t start = j - kCentreTap;
        double sum = 0;
        if (start >= 0 && start + kTaps <= length) {
            const float* window = in + start;
            for (int k = 0; k < kTaps; ++k)
                sum += double(window[k]) * taps[k];
        } else {
            // Near the ends the kernel reaches past the signal, which counts as silence.
            for (int k = 0; k < kTaps; ++k) {
                const int64_t at = start + k;
                const double v = at >= 0 && at < length ? double(in[at]) : 0.0;
                sum += v * taps[k];
            }
        }
        out[i] = float(sum);
    }
}

// --- The steps around the two algorithms -------------------------------------------------------

void fitAndFade(std::vector<float>& y, int64_t length, int sampleRate) {
    y.resize(size_t(length), 0.0f);
    const int64_t c = std::min<int64_t>(std::llround(sampleRate * kFadeSec), length / 2);
    for (int64_t i = 0; i < c; ++i) {
        const double g = double(i) / double(c);
        y[size_t(i)] = float(double(y[size_t(i)]) * g);
        y[size_t(length - 1 - i)] = float(double(y[size_t(length - 1 - i)]) * g);
    }
}

// Scales every channel down so that its largest absolute sample is 0.99; returns the factor.
double limitPeak(std::vector<std::vector<float>>& channels, StretchCrew& crew) {
    constexpr int64_t chunkSamples = 1 << 16;
    float peak = 0;
    for (const auto& y : channels) {
        const auto length = int64_t(y.size());
        const int64_t chunks = (length + chunkSamples - 1) / chunkSamples;
        std::vector<float> peaks(size_t(chunks), 0.0f);
        crew.run(chunks, [&](int64_t chunk) {
            float p = 0;
            const int64_t stop = std::min(length, (chunk + 1) * chunkSamples);
            for (int64_t i = chunk * chunkSamples; i < stop; ++i)
                p = std::max(p, std::fabs(y[size_t(i)]));
            peaks[size_t(chunk)] = p;
        });
        for (float p : peaks)
            peak = std::max(peak, p);
    }
    if (!(double(peak) > kPeakCeiling))
        return 1.0;
    const double gain = kPeakCeiling / double(peak);
    for (auto& y : channels) {
        const auto length = int64_t(y.size());
        crew.run((length + chunkSamples - 1) / chunkSamples, [&](int64_t chunk) {
            const int64_t stop = std::min(length, (chunk + 1) * chunkSamples);
            for (int64_t i = chunk * chunkSamples; i < stop; ++i)
                y[size_t(i)] = float(double(y[size_t(i)]) * gain);
        });
    }
    return gain;
}

int crewSize(int requested) {
    constexpr int kMaxThreads = 8;
    if (requested > 0)
        return requested;
    const auto cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxThreads);
}

} // namespace

double StretchPlan::pitch() const {
    return std::pow(2.0, m_semitones / 12.0);
}

double StretchPlan::alpha() const {
    return pitch() / m_speed;
}

int64_t StretchPlan::outputLength(int64_t n) const {
    checkSpeed(m_speed);
    return roundedLength(double(n) / m_speed);
}

namespace AudioStretch {

int widestVectorLanes() {
    static const int lanes = detectWidestLanes();
    return lanes;
}

StretchResult processTuned(const Tuning& tuning, int channelCount, const ProgressFn& onProgress,
                           const StretchPlan& plan, const ChannelFn& channelAt, const MonoFn& mono,
                           int sampleRate) {
    if (channelCount < 1)
        throw std::invalid_argument("AudioStretch: at least one channel is needed");
    checkSpeed(plan.speed());

    const double p = plan.pitch();
    const double a = plan.alpha();
    const bool resampling = plan.semitones() != 0;
    const bool stretching = std::fabs(a - 1) > 1e-9;
    // A raised pitch is resampled first, so that the stretch works on the shorter signal; a
    // lowered one last, for the same reason.
    const bool resampleFirst = resampling && p > 1;
    const bool several = channelCount > 1;

    std::vector<float> analysis = several ? mono() : channelAt(0);
    const auto n = int64_t(analysis.size());
    const int64_t outLen = plan.outputLength(n);
    const int64_t resampledLength = resampleFirst ? roundedLength(double(n) / p) : outLen;
    const int64_t stretchTarget = resampleFirst ? outLen : roundedLength(double(n) * a);
    const int64_t frames = stretching ? (stretchTarget + kHop - 1) / kHop : 0;

    const double searchWeight = kSearchWeightPerFrame * double(frames);
    const double extraWeight = resampleFirst && several ? kResampleWeightPerSample * double(resampledLength) : 0;
    const double resampleWeight = resampling ? kResampleWeightPerSample * double(resampledLength) : 0;
    const double overlapWeight = kOverlapWeightPerFrame * double(frames);
    const double total =
        std::max(1.0, searchWeight + extraWeight + channelCount * (resampleWeight + overlapWeight));
    Progress progress(onProgress, total);

    StretchCrew crew(crewSize(tuning.threads));
    const int lanes = tuning.vectorLanes > 0 ? tuning.vectorLanes : widestVectorLanes();
    std::optional<SincResampler> resampler;
    if (resampling)
        resampler.emplace(p);
    Wsola wsola(a, searchKernels(lanes));

    if (resampleFirst) {
        const double weight = several ? extraWeight : resampleWeight;
        analysis = resampler->apply(analysis, resampledLength, crew, StepProgress(progress, weight));
        progress.advance(weight);
    }
    std::vector<int64_t> offsets;
    if (stretching) {
        offsets = wsola.search(analysis, frames, crew, StepProgress(progress, searchWeight));
        progress.advance(searchWeight);
    }
    if (several)
        std::vector<float>().swap(analysis); // only the alignment is needed from here on

    std::vector<std::vector<float>> outputs;
    outputs.reserve(size_t(channelCount));
    for (int ch = 0; ch < channelCount; ++ch) {
        std::vector<float> y = several ? channelAt(ch) : std::move(analysis);
        if (resampleFirst) {
            if (several) {
                y = resampler->apply(y, resampledLength, crew, StepProgress(progress, resampleWeight));
                progress.advance(resampleWeight);
            }
            if (stretching) {
                y = wsola.overlapAdd(y, offsets, stretchTarget, crew);
                progress.advance(overlapWeight);
            }
        } else {
            if (stretching) {
                y = wsola.overlapAdd(y, offsets, stretchTarget, crew);
                progress.advance(overlapWeight);
            }
            if (resampling) {
                y = resampler->apply(y, outLen, crew, StepProgress(progress, resampleWeight));
                progress.advance(resampleWeight);
            }
        }
        fitAndFade(y, outLen, sampleRate);
        outputs.push_back(std::move(y));
        progress.step(0, 0);
    }

    const double gain = limitPeak(outputs, crew);
    progress.finish();
    return StretchResult(std::move(outputs), gain);
}

StretchResult process(int channelCount, const ProgressFn& onProgress, const StretchPlan& plan,
                      const ChannelFn& channelAt, const MonoFn& mono, int sampleRate) {
    return processTuned(Tuning{}, channelCount, onProgress, plan, channelAt, mono, sampleRate);
}

} // namespace AudioStretch

} // namespace kiv
