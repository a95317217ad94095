#include "core/audio/audiostretch.h"

#include "core/audio/audiostretchtuning.h"
#include "core/audio/stretchcrew.h"
#include "core/audio/tracksamples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
constexpr int kHalfTerms = kWindow / 2; // 512 products per half-resolution score
constexpr int kFineCandidates = 2 * kFineRadius + 1;
constexpr double kEnergyFloor = 1e-9; // keeps a silent candidate's score finite
constexpr double kNormFloor = 0.001;  // where the windows barely overlap, nothing is divided
constexpr int kSearchReportFrames = 256;

// Resampler: 128 fractional phases of a 32-tap kernel whose taps cover -15 ... +16 around the
// read position.
constexpr int kPhases = 128;
constexpr int kTaps = 32;
constexpr int kCentreTap = 15;
constexpr int64_t kResampleReportOutputs = 65536;

constexpr double kFadeSec = 0.005; // 221 samples at 44100 Hz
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

// --- Placing the resampler's outputs ----------------------------------------------------------
//
// For output i: pos = i * ratio, j = floor(pos), phase = round((pos - j) * 128), phase 128 being
// phase 0 of j + 1. Outside the kernels' region below: nothing here may be fused.

// The first of the 32 input samples of outputs first ... first + count - 1, counted from `base`,
// and their phases.
[[gnu::always_inline]] inline void placeOutputs(int64_t first, int count, double ratio, int64_t base,
                                                int64_t* starts, int64_t* phases) {
    for (int l = 0; l < count; ++l) {
        const double pos = double(first + l) * ratio;
        // pos >= 0: truncation is the floor, and a phase in [0, 128] rounds half up as round()
        // does; (pos - j) and its product by 128 are exact.
        auto j = int64_t(pos);
        const double scaled = (pos - double(j)) * kPhases;
        auto phase = int64_t(scaled);
        phase += scaled - double(phase) >= 0.5;
        const bool wraps = phase == kPhases;
        j += wraps;
        starts[l] = j - kCentreTap - base;
        phases[l] = wraps ? 0 : phase;
    }
}

void placePlain(int64_t first, int count, double ratio, int64_t base, int64_t* starts, int64_t* phases) {
    placeOutputs(first, count, ratio, base, starts, phases);
}

#if defined(__x86_64__) || defined(__i386__)
// The same in vectors of doubles throughout, where the conversions to 64-bit integers would not
// vectorise before AVX-512DQ: the index i counts up in a double, exactly; floor() gives j and the
// phase's whole part; and an integer below 2^52 is read off a double by adding 2^52.
constexpr double kTwoTo52 = 4503599627370496.0;
constexpr int64_t kTwoTo52Bits = std::bit_cast<int64_t>(kTwoTo52);

__attribute__((target("avx512f"))) void placeAvx512(int64_t first, int count, double ratio, int64_t base,
                                                    int64_t* starts, int64_t* phases) {
    const __m512d r = _mm512_set1_pd(ratio);
    const __m512d phasesPerSample = _mm512_set1_pd(kPhases);
    const __m512d half = _mm512_set1_pd(0.5);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d twoTo52 = _mm512_set1_pd(kTwoTo52);
    const __m512i startBias = _mm512_set1_epi64(kTwoTo52Bits + kCentreTap + base);
    const __m512i phaseBias = _mm512_set1_epi64(kTwoTo52Bits);
    constexpr int kFloor = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    constexpr __mmask8 kAll = 0xff; // the masked form: the plain one trips GCC 12's uninitialised warning
    __m512d index = _mm512_add_pd(_mm512_set1_pd(double(first)), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7));
    int l = 0;
    for (; l + 8 <= count; l += 8) {
        const __m512d pos = _mm512_mul_pd(index, r);
        __m512d j = _mm512_maskz_roundscale_pd(kAll, pos, kFloor);
        const __m512d scaled = _mm512_mul_pd(_mm512_sub_pd(pos, j), phasesPerSample);
        __m512d phase = _mm512_maskz_roundscale_pd(kAll, scaled, kFloor);
        phase = _mm512_mask_add_pd(phase, _mm512_cmp_pd_mask(_mm512_sub_pd(scaled, phase), half, _CMP_GE_OQ),
                                   phase, one);
        const __mmask8 wraps = _mm512_cmp_pd_mask(phase, phasesPerSample, _CMP_EQ_OQ);
        j = _mm512_mask_add_pd(j, wraps, j, one);
        phase = _mm512_mask_mov_pd(phase, wraps, _mm512_setzero_pd());
        _mm512_storeu_si512(starts + l,
                            _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(j, twoTo52)), startBias));
        _mm512_storeu_si512(phases + l,
                            _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(phase, twoTo52)), phaseBias));
        index = _mm512_add_pd(index, _mm512_set1_pd(8));
    }
    placeOutputs(first + l, count - l, ratio, base, starts + l, phases + l);
}

__attribute__((target("avx2,fma"))) void placeAvx2(int64_t first, int count, double ratio, int64_t base,
                                                   int64_t* starts, int64_t* phases) {
    const __m256d r = _mm256_set1_pd(ratio);
    const __m256d phasesPerSample = _mm256_set1_pd(kPhases);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d twoTo52 = _mm256_set1_pd(kTwoTo52);
    const __m256i startBias = _mm256_set1_epi64x(kTwoTo52Bits + kCentreTap + base);
    const __m256i phaseBias = _mm256_set1_epi64x(kTwoTo52Bits);
    __m256d index = _mm256_add_pd(_mm256_set1_pd(double(first)), _mm256_setr_pd(0, 1, 2, 3));
    int l = 0;
    for (; l + 4 <= count; l += 4) {
        const __m256d pos = _mm256_mul_pd(index, r);
        __m256d j = _mm256_floor_pd(pos);
        const __m256d scaled = _mm256_mul_pd(_mm256_sub_pd(pos, j), phasesPerSample);
        __m256d phase = _mm256_floor_pd(scaled);
        phase = _mm256_add_pd(
            phase, _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(scaled, phase), half, _CMP_GE_OQ), one));
        const __m256d wraps = _mm256_cmp_pd(phase, phasesPerSample, _CMP_EQ_OQ);
        j = _mm256_add_pd(j, _mm256_and_pd(wraps, one));
        phase = _mm256_andnot_pd(wraps, phase);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(starts + l),
                            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(j, twoTo52)), startBias));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(phases + l),
                            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(phase, twoTo52)), phaseBias));
        index = _mm256_add_pd(index, _mm256_set1_pd(4));
    }
    placeOutputs(first + l, count - l, ratio, base, starts + l, phases + l);
}
#endif

// --- Vector kernels ---------------------------------------------------------------------------
//
// A score is sum(r[k] x[c + k]) / sqrt(sum(x[c + k]^2) + 1e-9) over the window, both sums in
// double, k ascending. The kernels give each candidate a lane of its own, so that every lane adds
// its terms in exactly that order: the same sums to the bit as one candidate after another,
// whatever the vector width.
//
// Every product here is of two floats (samples and the resampler's taps), which is exact in
// double; a fused multiply-add then rounds exactly as the multiplication and the addition do, so
// these kernels alone let the compiler fuse them.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=fast")

template <int W> struct Lanes { typedef double type __attribute__((vector_size(W * sizeof(double)))); };

// Through an out parameter: a vector returned by value would change the calling convention
// between the default and the wider instruction sets.
template <typename V> [[gnu::always_inline]] inline void loadLanes(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

// The coarse candidates are lo + 4j, scored over k = 0, 2, ... 1022. With the rows
// e[t] = x[lo + 4t] and o[t] = x[lo + 4t + 2], the term k = 2m of candidate j is e[j + m / 2] for
// even m and o[j + m / 2] for odd m: consecutive candidates are consecutive in both rows, so the
// terms of W candidates load as one vector.
//
// A block of G vectors of candidates, the vector g holding the candidates j0 + W g ... j0 + W g +
// W - 1, slides along the rows: its term u (the pair of terms m = 2u, 2u + 1) is the pair of
// vectors at offset W g + u, so the pair at offset s is term s - W g of every vector g of the block
// at once. Loaded once for all G sums rather than once for each, at every offset s in ascending
// order, which is still ascending u for each sum. Near the block's two ends (the ramps) only the
// vectors whose term s - W g lies in [0, 256) take part.
constexpr int kTermPairs = kHalfTerms / 2;

template <int W> using Vec = typename Lanes<W>::type;

// The terms at offset s of the sums of vectors [gFirst, gStop): each sum adds e-term then o-term.
template <int W, int G, bool Energy>
[[gnu::always_inline]] inline void slideStep(int s, int gFirst, int gStop, const double* r, const double* e,
                                             const double* o, Vec<W>* sum) {
    Vec<W> v;
    Vec<W> w;
    loadLanes(v, e + s);
    loadLanes(w, o + s);
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        if (g < gFirst || g >= gStop)
            continue;
        if constexpr (Energy) {
            sum[g] += v * v;
            sum[g] += w * w;
        } else {
            const int u = s - W * g;
            sum[g] += r[2 * u] * v;
            sum[g] += r[2 * u + 1] * w;
        }
    }
}

// The ramps, W offsets at a time, in which the vectors taking part stay the same and are known
// when compiling: at the start, offsets [W p, W p + W) for the vectors [0, p]; at the end, offsets
// 256 + [W p, W p + W) for the vectors (p, G). The offsets themselves are counted at run time:
// unrolled, the compiler would keep the coefficients shared between offsets in registers, too
// many of them.
template <int W, int G, bool Energy, int P>
[[gnu::always_inline]] inline void slideRamps(const double* r, const double* e, const double* o, Vec<W>* sum,
                                              bool start) {
    if constexpr (P < G - 1) {
        const int first = start ? W * P : kTermPairs + W * P;
#pragma GCC unroll 1
        for (int s = first; s < first + W; ++s) {
            if (start)
                slideStep<W, G, Energy>(s, 0, P + 1, r, e, o, sum);
            else
                slideStep<W, G, Energy>(s, P + 1, G, r, e, o, sum);
        }
        slideRamps<W, G, Energy, P + 1>(r, e, o, sum, start);
    }
}

// The sums of the block of G vectors from candidate j0 (terms u = 0 ... 255 each).
template <int W, int G, bool Energy>
[[gnu::always_inline]] inline void slideBlock(const double* r, const double* e, const double* o, int j0,
                                              Vec<W>* sum) {
    static_assert(W * (G - 1) < kTermPairs);
    e += j0;
    o += j0;
    for (int g = 0; g < G; ++g)
        sum[g] = Vec<W>{};
    slideRamps<W, G, Energy, 0>(r, e, o, sum, true);
    for (int s = W * (G - 1); s < kTermPairs; ++s)
        slideStep<W, G, Energy>(s, 0, G, r, e, o, sum);
    slideRamps<W, G, Energy, 0>(r, e, o, sum, false);
}

// energy[j] for the candidates j in [j0, j0 + W G).
template <int W, int G>
[[gnu::always_inline]] inline void coarseEnergyBlock(const double* e, const double* o, int j0,
                                                     double* energy) {
    Vec<W> sum[G];
    slideBlock<W, G, true>(nullptr, e, o, j0, sum);
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        std::memcpy(energy + j0 + g * W, &sum[g], sizeof sum[g]);
}

// scores[j] = (sum of r[m] times the candidate's term m) / norm[j], for the candidates j in
// [j0, j0 + W G).
template <int W, int G>
[[gnu::always_inline]] inline void coarseScoreBlock(const double* r, const double* e, const double* o,
                                                    const double* norm, int j0, double* scores) {
    Vec<W> sum[G];
    if constexpr (W >= 4) {
        slideBlock<W, G, false>(r, e, o, j0, sum);
    } else {
        // Without a broadcast from memory (SSE2), a coefficient per vector costs more than the
        // loads that sliding saves: term by term, each coefficient serving the whole block.
        for (int g = 0; g < G; ++g)
            sum[g] = Vec<W>{};
        for (int u = 0; u < kTermPairs; ++u) {
            const double r0 = r[2 * u];
            const double r1 = r[2 * u + 1];
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) {
                Vec<W> v;
                loadLanes(v, e + j0 + g * W + u);
                sum[g] += r0 * v;
            }
#pragma GCC unroll 16
            for (int g = 0; g < G; ++g) {
                Vec<W> v;
                loadLanes(v, o + j0 + g * W + u);
                sum[g] += r1 * v;
            }
        }
    }
#pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        Vec<W> n;
        loadLanes(n, norm + j0 + g * W);
        const Vec<W> score = sum[g] / n;
        std::memcpy(scores + j0 + g * W, &score, sizeof score);
    }
}

// Blocks of 12 vectors keep enough independent sums in flight to hide the latency of the
// additions (two dependent ones per offset and vector) with registers to spare at the widths that
// slide; the plain scores, which do not slide, take blocks of 8, as many as their registers hold.
// A block of 4 leaves the adders waiting half the time, so what is left of a range past its
// blocks of 12 goes as blocks of 8 or 12 where it can: 13 to 16 vectors as 8 + 8, 17 to 19 as
// 12 + 8, 9 to 12 as 12, 5 to 8 as 8, and only 1 to 4 as 4, into lanes that the rows' zero
// padding feeds.
constexpr int kBlockVectors = 12;

// How a range of `vectors` vectors is cut into blocks, as said above: `leading` blocks of `full`
// vectors, then at most one block in the middle and one last block.
struct BlockPlan {
    int leading; // blocks of `full`
    int middle;  // 0, 8 or 12: one block between those and the last
    int last;    // 0, 4, 8 or 12
    int covered; // vectors computed, the padding included
};
constexpr BlockPlan blockPlan(int full, int vectors) {
    BlockPlan plan{0, 0, 0, 0};
    int left = vectors;
    if (full == kBlockVectors) {
        for (; left >= 20; left -= 12)
            ++plan.leading;
        if (left > 16)
            plan.middle = 12;
        else if (left > 12)
            plan.middle = 8;
    } else {
        for (; left >= full; left -= full)
            ++plan.leading;
    }
    left -= plan.middle;
    plan.last = left > 8 ? 12 : left > 4 ? 8 : left > 0 ? 4 : 0;
    plan.covered = plan.leading * full + plan.middle + plan.last;
    return plan;
}

// How many candidates from the first of a range of `count` the blocks of `full` vectors compute,
// the padding lanes past it included.
constexpr int coveredCandidates(int lanes, int full, int count) {
    return lanes * blockPlan(full, (count + lanes - 1) / lanes).covered;
}

// The blocks of `plan` over the candidates from `first`, each by blocks.block<G>(j0). Through
// functors rather than lambdas, whose bodies the compiler would not build for the caller's
// instruction set.
template <int W, int Full, typename Blocks>
[[gnu::always_inline]] inline void inBlocks(const BlockPlan& plan, int first, const Blocks& blocks) {
    int j = first;
    for (int b = 0; b < plan.leading; ++b, j += Full * W)
        blocks.template block<Full>(j);
    if (plan.middle == 12)
        blocks.template block<12>(j);
    else if (plan.middle == 8)
        blocks.template block<8>(j);
    j += plan.middle * W;
    if (plan.last == 12)
        blocks.template block<12>(j);
    else if (plan.last == 8)
        blocks.template block<8>(j);
    else if (plan.last == 4)
        blocks.template block<4>(j);
}

template <int W> struct EnergyBlocks {
    const double* e;
    const double* o;
    double* energy;
    template <int G> [[gnu::always_inline]] void block(int j0) const {
        coarseEnergyBlock<W, G>(e, o, j0, energy);
    }
};

template <int W> struct ScoreBlocks {
    const double* r;
    const double* e;
    const double* o;
    const double* norm;
    double* scores;
    template <int G> [[gnu::always_inline]] void block(int j0) const {
        coarseScoreBlock<W, G>(r, e, o, norm, j0, scores);
    }
};

// The norms sqrt(energy + 1e-9) of the candidates [first, count).
template <int W>
[[gnu::always_inline]] inline void coarseNorms(const double* e, const double* o, int first, int count,
                                               double* norm) {
    inBlocks<W, kBlockVectors>(blockPlan(kBlockVectors, (count - first + W - 1) / W), first,
                               EnergyBlocks<W>{e, o, norm});
    for (int j = first; j < count; ++j)
        norm[j] = std::sqrt(norm[j] + kEnergyFloor);
}

// The scores of the candidates [first, stop); first is 0 or a multiple of 4 W, and so is stop
// unless it ends the frame, so that ranges split there never write each other's lanes.
template <int W>
[[gnu::always_inline]] inline void coarseScores(const double* r, const double* e, const double* o,
                                                const double* norm, int first, int stop, double* scores) {
    constexpr int full = W >= 4 ? kBlockVectors : 8;
    inBlocks<W, full>(blockPlan(full, (stop - first + W - 1) / W), first,
                      ScoreBlocks<W>{r, e, o, norm, scores});
}

// The fine candidates from + l, as many whole vectors of W as the 9 of them take (12 at 4 lanes,
// 16 at 8), scored over every k < 1024, with s[t] = x[from + t]; scores[l] for l < 16.
template <int W>
[[gnu::always_inline]] inline void fineScores(const double* r, const double* s, double* scores) {
    using V = typename Lanes<W>::type;
    constexpr int G = (kFineCandidates + W - 1) / W;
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
    std::memcpy(n, num, sizeof num);
    std::memcpy(en, energy, sizeof energy);
    for (int l = 0; l < G * W; ++l)
        scores[l] = n[l] / std::sqrt(en[l] + kEnergyFloor);
}

// The 32-tap sum of the resampler is taken in one fixed order that vectorises at every width:
// eight partial sums, part l over the taps k = l, l + 8, l + 16, l + 24 in that order, then
// ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)). in[k] is the input under tap k.
template <int W> [[gnu::always_inline]] inline float tapSum(const double* in, const double* taps) {
    using V = typename Lanes<W>::type;
    constexpr int parts = 8 / W; // vectors of partial sums
    V part[parts];
#pragma GCC unroll 8
    for (int q = 0; q < parts; ++q) {
#pragma GCC unroll 4
        for (int k = q * W; k < kTaps; k += 8) {
            V v;
            loadLanes(v, in + k);
            V t;
            loadLanes(t, taps + k);
            part[q] = k == q * W ? v * t : part[q] + v * t;
        }
    }
    // The pairwise combination, p_l + p_(l+4) first, in vectors as far as they go.
    typedef double V4 __attribute__((vector_size(4 * sizeof(double))));
    typedef double V2 __attribute__((vector_size(2 * sizeof(double))));
    V4 t4;
    if constexpr (W == 8) {
        t4 = __builtin_shufflevector(part[0], part[0], 0, 1, 2, 3) +
             __builtin_shufflevector(part[0], part[0], 4, 5, 6, 7);
    } else if constexpr (W == 4) {
        t4 = part[0] + part[1];
    } else {
        const V2 low = part[0] + part[2];  // p0 + p4, p1 + p5
        const V2 high = part[1] + part[3]; // p2 + p6, p3 + p7
        t4 = __builtin_shufflevector(low, high, 0, 1, 2, 3);
    }
    const V2 t2 = __builtin_shufflevector(t4, t4, 0, 1) + __builtin_shufflevector(t4, t4, 2, 3);
    return float(t2[0] + t2[1]);
}

// Input samples converted to double once per block of outputs, so that the 32-tap sums read
// them as they multiply; a block whose reads span more (a very high ratio) converts per output.
constexpr int kResampleSpan = 4096;

// Outputs whose 32 input samples start at starts[i] of x (length samples), through the taps of
// phases[i] in `table`; the placing is computed outside this region, where nothing is fused.
template <int W>
[[gnu::always_inline]] inline void resampleOutputs(const float* x, int64_t length, const int64_t* starts,
                                                   const int64_t* phases, const double* table, int count,
                                                   float* out) {
    double window[kResampleSpan];
    const int64_t first = starts[0];
    const int64_t span = starts[count - 1] + kTaps - first;
    if (first >= 0 && first + span <= length && span <= kResampleSpan) {
        for (int64_t t = 0; t < span; ++t)
            window[t] = x[first + t];
        for (int i = 0; i < count; ++i)
            out[i] = tapSum<W>(window + (starts[i] - first), table + phases[i] * kTaps);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // Near the ends the kernel reaches past the signal, which counts as silence.
        const int64_t start = starts[i];
        for (int k = 0; k < kTaps; ++k)
            window[k] = start + k >= 0 && start + k < length ? double(x[start + k]) : 0.0;
        out[i] = tapSum<W>(window, table + phases[i] * kTaps);
    }
}

struct Kernels {
    void (*norms)(const double* e, const double* o, int first, int count, double* norm);
    void (*scores)(const double* r, const double* e, const double* o, const double* norm, int first, int stop,
                   double* scores);
    void (*fine)(const double* r, const double* s, double* scores);
    void (*place)(int64_t first, int count, double ratio, int64_t base, int64_t* starts, int64_t* phases);
    void (*resample)(const float* x, int64_t length, const int64_t* starts, const int64_t* phases,
                     const double* table, int count, float* out);
};

#define KIV_STRETCH_KERNELS(W, suffix, attributes)                                                           \
    attributes void norms##suffix(const double* e, const double* o, int first, int count, double* norm) {    \
        coarseNorms<W>(e, o, first, count, norm);                                                            \
    }                                                                                                        \
    attributes void scores##suffix(const double* r, const double* e, const double* o, const double* norm,    \
                                   int first, int stop, double* scores) {                                    \
        coarseScores<W>(r, e, o, norm, first, stop, scores);                                                 \
    }                                                                                                        \
    attributes void fine##suffix(const double* r, const double* s, double* scores) {                         \
        fineScores<W>(r, s, scores);                                                                         \
    }                                                                                                        \
    attributes void resample##suffix(const float* x, int64_t length, const int64_t* starts,                  \
                                     const int64_t* phases, const double* table, int count, float* out) {    \
        resampleOutputs<W>(x, length, starts, phases, table, count, out);                                    \
    }                                                                                                        \
    constexpr Kernels kKernels##suffix = {norms##suffix, scores##suffix, fine##suffix, place##suffix,        \
                                          resample##suffix};

#if defined(__x86_64__) || defined(__i386__)
KIV_STRETCH_KERNELS(8, Avx512, __attribute__((target("avx512f"))))
KIV_STRETCH_KERNELS(4, Avx2, __attribute__((target("avx2,fma"))))
#endif
KIV_STRETCH_KERNELS(2, Plain, )
#undef KIV_STRETCH_KERNELS

#pragma GCC pop_options

int detectWidestLanes() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 8;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return 4;
#endif
    return 2;
}

const Kernels& kernelsFor(int lanes) {
    switch (std::min(lanes, AudioStretch::widestVectorLanes())) {
#if defined(__x86_64__) || defined(__i386__)
    case 8:
        return kKernelsAvx512;
    case 4:
        return kKernelsAvx2;
#endif
    default:
        return kKernelsPlain;
    }
}

// The score of one candidate, as the kernels compute it, for a nominal position off the coarse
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

// The most coarse candidates of a frame, 2 x 1024 / 4 + 1, and as many as the blocks of the
// kernels compute at any width, padding lanes included; the rows hold 255 more terms and zeros
// for the padding lanes.
constexpr int kMaxCandidates = 2 * kSearchRange / kCoarseStep + 1;
constexpr int kPaddedCandidates = 544;
constexpr int kRowLength = kPaddedCandidates + kHalfTerms / 2;
// The lanes that the blocks compute past the end of any range of a frame's candidates fit in
// the padding, wherever the range starts.
constexpr bool coversEveryCount() {
    for (int lanes : {2, 4, 8})
        for (int count = 1; count <= kMaxCandidates; ++count)
            for (int full : {kBlockVectors, 8})
                if (coveredCandidates(lanes, full, count) - count > kPaddedCandidates - kMaxCandidates)
                    return false;
    return true;
}
static_assert(coversEveryCount());

// The energies of every candidate do not depend on where the previous frame went, so they are
// found for a batch of frames at once, spread over the crew; only the correlations with the
// previous frame's continuation are left for the frame-by-frame pass.
constexpr int kBatchFrames = 64;
// Coarse candidates per chunk of a frame's scores: 9 chunks for the 513 candidates of a frame, a
// few microseconds each.
constexpr int kScoreChunk = 64;
static_assert(coveredCandidates(2, 8, kScoreChunk) == kScoreChunk &&
                  coveredCandidates(4, kBlockVectors, kScoreChunk) == kScoreChunk &&
                  coveredCandidates(8, kBlockVectors, kScoreChunk) == kScoreChunk,
              "a chunk of a frame's scores ends on whole blocks at every width");
constexpr int kStalledBatchesBeforeAlone = 8;

class Wsola {
public:
    Wsola(double alpha, const Kernels& kernels, bool splitFrames)
        : m_alpha(alpha), m_kernels(kernels), m_splitFrames(splitFrames) {
        for (int i = 0; i < kFrame; ++i)
            m_window[size_t(i)] = (1 - std::cos(2 * kPi * i / 2048)) / 2;
        // The window sums where two frames overlap, added as the overlap-add adds them.
        for (int j = 0; j < kHop; ++j) {
            double norm = 0;
            norm += m_window[size_t(kHop + j)];
            norm += m_window[size_t(j)];
            m_overlapNorm[size_t(j)] = norm;
            m_overlapAboveFloor = m_overlapAboveFloor && norm > kNormFloor;
        }
    }

    // The input offsets of `frames` frames of the analysis signal x.
    std::vector<int64_t> search(std::span<const float> x, int64_t frames, StretchCrew& crew,
                                const StepProgress& progress) const;

    // Shown each searched frame's coarse scores as they are found, for the tests.
    using ScoresSeen = std::function<void(int64_t ref, int64_t lo, std::span<const double> scores)>;
    void showScores(const ScoresSeen* seen) { m_scoresSeen = seen; }

    // Channel y laid out with those offsets: out[0, count) of a result `target` samples long.
    void overlapAdd(std::span<const float> y, std::span<const int64_t> offsets, int64_t target, int64_t count,
                    float* out, StretchCrew& crew) const;
    // Output blocks [firstBlock, stopBlock) (positions 1024 firstBlock on, below target) of a
    // channel `length` samples long, of which `window` holds samples [base, base + window.size()),
    // all that the frames of those blocks read: into out, from its position 1024 firstBlock on.
    void overlapAddBlocks(std::span<const float> window, int64_t base, int64_t length,
                          std::span<const int64_t> offsets, int64_t target, int64_t firstBlock,
                          int64_t stopBlock, float* out, StretchCrew& crew) const;

    // One frame's candidates: their rows and norms, filled by the batch.
    struct FrameRows {
        double* even;
        double* odd;
        double* norm;
    };

    // The norms of the candidates of a frame prepared before, whose candidate j is at position
    // lo + 4j: those that a later frame shares need not be summed again.
    struct KnownNorms {
        int64_t lo = 0;
        int count = 0;
        const double* norm = nullptr;
    };

    // The rows and norms of the candidates lo, lo + 4, ... <= hi; the norms of those that `known`
    // (if any) holds are copied from it.
    void prepare(const float* x, int64_t lo, int64_t hi, const FrameRows& rows,
                 const KnownNorms* known = nullptr) const;

private:
    int64_t bestLag(const float* x, int64_t ref, int64_t nominal, int64_t lo, int64_t hi,
                    const FrameRows& rows, double* scratch, StretchCrew& crew, bool& split) const;

    // A whole output block under two frames that both cover it with samples.
    void overlapBoth(const float* first, const float* second, float* out) const;

    double m_alpha;
    const Kernels& m_kernels;
    bool m_splitFrames;
    std::array<double, kFrame> m_window;
    std::array<double, kHop> m_overlapNorm;
    bool m_overlapAboveFloor = true;
    const ScoresSeen* m_scoresSeen = nullptr;
};

void Wsola::prepare(const float* x, int64_t lo, int64_t hi, const FrameRows& rows,
                    const KnownNorms* known) const {
    const int count = int((hi - lo) / kCoarseStep) + 1;
    // Candidate lo + 4j reads x up to lo + 4j + 1022: the rows hold count + 255 terms.
    const int terms = count + kHalfTerms / 2 - 1;
    for (int t = 0; t < terms; ++t) {
        rows.even[t] = x[lo + 4 * t];
        rows.odd[t] = x[lo + 4 * t + 2];
    }
    std::fill(rows.even + terms, rows.even + kRowLength, 0.0);
    std::fill(rows.odd + terms, rows.odd + kRowLength, 0.0);
    // A candidate's norm depends on its position alone. Where this frame's grid continues the
    // known frame's (the positions differ by a multiple of 4), the candidates they share lead the
    // range; only those past the known frame's last are summed.
    int shared = 0;
    if (known && known->norm && lo >= known->lo && (lo - known->lo) % kCoarseStep == 0) {
        const int64_t shift = (lo - known->lo) / kCoarseStep;
        if (shift < known->count) {
            shared = int(std::min<int64_t>(count, known->count - shift));
            std::copy_n(known->norm + shift, shared, rows.norm);
        }
    }
    m_kernels.norms(rows.even, rows.odd, shared, count, rows.norm);
}

std::vector<int64_t> Wsola::search(std::span<const float> x, int64_t frames, StretchCrew& crew,
                                   const StepProgress& progress) const {
    const auto n = int64_t(x.size());
    std::vector<int64_t> nominal(static_cast<size_t>(frames));
    double s = 0;
    for (int64_t i = 0; i < frames; ++i) {
        nominal[size_t(i)] = std::llround(s);
        s += 1024 / m_alpha;
    }
    auto range = [&](int64_t i) {
        const int64_t d = nominal[size_t(i)];
        return std::pair(std::max<int64_t>(d - kSearchRange, 0), std::min(n - kFrame, d + kSearchRange));
    };

    // Two batches of rows and norms: while the frames of one are searched, the crew can fill
    // the other.
    const int64_t batchFrames = std::min<int64_t>(kBatchFrames, frames);
    std::vector<double> even(size_t(2 * batchFrames * kRowLength));
    std::vector<double> odd(size_t(2 * batchFrames * kRowLength));
    std::vector<double> norm(size_t(2 * batchFrames * kPaddedCandidates));
    // The frame-by-frame pass: the reference stretch at half and full resolution, the coarse
    // scores and the fine candidates' samples.
    std::vector<double> scratch(size_t(kHalfTerms + kPaddedCandidates + kWindow + 16 + kWindow));
    auto rowsOf = [&](int64_t slot) {
        return FrameRows{even.data() + slot * kRowLength, odd.data() + slot * kRowLength,
                         norm.data() + slot * kPaddedCandidates};
    };
    // The rows and norms of the batch that starts at frame `first`, into the half `half`, in
    // chunks of consecutive frames, one chunk per thread of the crew: within a chunk, a frame
    // takes the norms it shares with the chunk's latest frame on its grid of candidates (the
    // one whose first candidate is at the same position modulo 4).
    const int64_t chunkFrames = std::max<int64_t>(1, (batchFrames + crew.size() - 1) / crew.size());
    struct PrepareBatch {
        const Wsola* wsola;
        const float* x;
        const decltype(range)* rangeOf;
        const decltype(rowsOf)* rows;
        int64_t chunkFrames;
        int64_t first = 0;
        int64_t stop = 0;
        int64_t half = 0;
        int64_t chunks() const { return (stop - first + chunkFrames - 1) / chunkFrames; }
        void operator()(int64_t chunk) const {
            KnownNorms latest[kCoarseStep];
            const int64_t from = first + chunk * chunkFrames;
            for (int64_t i = from; i < std::min(stop, from + chunkFrames); ++i) {
                const auto [lo, hi] = (*rangeOf)(i);
                if (i == 0 || lo > hi)
                    continue;
                const FrameRows frameRows = (*rows)(half * kBatchFrames + i - first);
                KnownNorms& grid = latest[lo % kCoarseStep];
                wsola->prepare(x, lo, hi, frameRows, &grid);
                grid = {lo, int((hi - lo) / kCoarseStep) + 1, frameRows.norm};
            }
        }
    };
    PrepareBatch prepareBatch[2] = {{this, x.data(), &range, &rowsOf, chunkFrames, 0, batchFrames, 0},
                                    {this, x.data(), &range, &rowsOf, chunkFrames, 0, 0, 1}};
    crew.run(prepareBatch[0].chunks(), prepareBatch[0]);

    std::vector<int64_t> offsets(static_cast<size_t>(frames));
    bool searching = true;
    int splitBatches = 0;
    int stalledBatches = 0;
    for (int64_t first = 0, half = 0; first < frames; first += kBatchFrames, half ^= 1) {
        const int64_t stop = std::min(frames, first + kBatchFrames);
        const int64_t next = stop;
        const int64_t nextFrames = std::min(frames, next + kBatchFrames) - next;
        // A stall hands the rest of its batch to this thread alone. Once most batches stall, the
        // rest of the search stays alone: on a machine that busy, waiting for the crew frame by
        // frame costs more than it gains. The crew then fills the next batch meanwhile.
        const bool mostlyStalled =
            stalledBatches >= kStalledBatchesBeforeAlone && 2 * stalledBatches > splitBatches;
        // Two threads never split a frame: this one scoring every frame while the other fills the
        // next batch share the products evenly (a frame's energies are as many as its scores), with
        // no wait per frame.
        bool split = m_splitFrames && crew.size() > 2 && !mostlyStalled;
        const bool triedSplit = split;
        splitBatches += triedSplit;
        PrepareBatch& prepareNext = prepareBatch[half ^ 1];
        prepareNext.first = next;
        prepareNext.stop = next + nextFrames;
        std::optional<StretchCrew::Pending> preparing;
        if (!split && searching && nextFrames > 0)
            preparing.emplace(crew.start(prepareNext.chunks(), prepareNext));
        for (int64_t i = first; i < stop; ++i) {
            if (i % kSearchReportFrames == 0)
                progress(double(i) / double(frames));
            const int64_t d = nominal[size_t(i)];
            int64_t offset = d;
            if (i > 0 && searching) {
                const int64_t previous = offsets[size_t(i - 1)];
                const auto [lo, hi] = range(i);
                // Past the end of the input there is nothing left to align: from here on the
                // frames take their nominal positions.
                if (hi < lo || previous + kFrame > n)
                    searching = false;
                else
                    offset = bestLag(x.data(), previous + kHop, d, lo, hi,
                                     rowsOf(half * kBatchFrames + i - first), scratch.data(), crew, split);
            }
            offsets[size_t(i)] = offset;
        }
        if (triedSplit && !split)
            ++stalledBatches;
        if (preparing)
            preparing.reset();
        else if (searching && nextFrames > 0)
            crew.run(prepareNext.chunks(), prepareNext);
    }
    progress(1.0);
    return offsets;
}

int64_t Wsola::bestLag(const float* x, int64_t ref, int64_t nominal, int64_t lo, int64_t hi,
                       const FrameRows& rows, double* scratch, StretchCrew& crew, bool& split) const {
    const int count = int((hi - lo) / kCoarseStep) + 1;
    double* r = scratch;
    double* scores = scratch + kHalfTerms;
    for (int m = 0; m < kHalfTerms; ++m)
        r[m] = x[ref + 2 * m];
    // The candidates split over the crew, each score computed whole by one thread; or all on
    // this thread while the system keeps preempting the crew, whose every stall would hold up
    // the frame.
    if (split) {
        const auto scoresOf = m_kernels.scores;
        const FrameRows in = rows;
        split = !crew.run((count + kScoreChunk - 1) / kScoreChunk, [=](int64_t chunk) {
            const int first = int(chunk) * kScoreChunk;
            scoresOf(r, in.even, in.odd, in.norm, first, std::min(count, first + kScoreChunk), scores);
        });
    } else {
        m_kernels.scores(r, rows.even, rows.odd, rows.norm, 0, count, scores);
    }

    if (m_scoresSeen)
        (*m_scoresSeen)(ref, lo, std::span<const double>(scores, size_t(count)));

    // The candidates in ascending order after the clamped nominal position: a later one takes
    // over only with a strictly higher score.
    int64_t best = std::clamp(nominal, lo, hi);
    double bestScore =
        (best - lo) % kCoarseStep == 0 ? scores[(best - lo) / kCoarseStep] : scalarScore(x, ref, best, 2);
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
    double* fineRef = scores + kPaddedCandidates;
    double* fine = fineRef + kWindow;
    for (int k = 0; k < kWindow; ++k)
        fineRef[k] = x[ref + k];
    // Candidate from + l reads x up to from + l + 1023; at most 16 lanes, the ones past `to` on
    // zeros.
    const int terms = fineCount + kWindow - 1;
    for (int t = 0; t < terms; ++t)
        fine[t] = x[from + t];
    std::fill(fine + terms, fine + 16 + kWindow, 0.0);
    static_assert(kFineCandidates <= 16);
    double fineScore[16];
    m_kernels.fine(fineRef, fine, fineScore);
    int winner = 0;
    for (int l = 1; l < fineCount; ++l)
        if (fineScore[l] > fineScore[winner])
            winner = l;
    return from + winner;
}

void Wsola::overlapAdd(std::span<const float> y, std::span<const int64_t> offsets, int64_t target,
                       int64_t count, float* out, StretchCrew& crew) const {
    // Every position is computed on its own: a prefix is the whole result, cut.
    target = std::min(target, count);
    overlapAddBlocks(y, 0, int64_t(y.size()), offsets, target, 0, (target + kHop - 1) / kHop, out, crew);
}

void Wsola::overlapAddBlocks(std::span<const float> window, int64_t base, int64_t length,
                             std::span<const int64_t> offsets, int64_t target, int64_t firstBlock,
                             int64_t stopBlock, float* out, StretchCrew& crew) const {
    const auto frames = int64_t(offsets.size());
    // The sample and window sums are taken in double, frame after frame, divided in double and
    // rounded to float once. Output block b (positions 1024 b ... 1024 b + 1023) takes the second
    // half of frame b - 1 and the first half of frame b, in that order, each sum starting from 0
    // as a zeroed buffer would: the same additions as laying out one whole frame after another,
    // without the two buffers of the output's length.
    constexpr int64_t blocksPerChunk = 16;
    const int64_t blocks = stopBlock - firstBlock;
    const double* w = m_window.data();
    const float* in = window.data();
    const int64_t firstPosition = firstBlock * kHop;
    crew.run((blocks + blocksPerChunk - 1) / blocksPerChunk, [&](int64_t chunk) {
        const int64_t lastBlock = std::min(stopBlock, firstBlock + (chunk + 1) * blocksPerChunk);
        for (int64_t b = firstBlock + chunk * blocksPerChunk; b < lastBlock; ++b) {
            const int64_t start = b * kHop;
            const int64_t positions = std::min<int64_t>(kHop, target - start);
            // How many samples of the block each frame covers from its input, and where.
            const bool hasFirst = b >= 1 && b - 1 < frames;
            const bool hasSecond = b < frames;
            const int64_t d1 = hasFirst ? offsets[size_t(b - 1)] : 0;
            const int64_t d2 = hasSecond ? offsets[size_t(b)] : 0;
            const int64_t count1 = hasFirst ? std::clamp<int64_t>(length - d1 - kHop, 0, kHop) : 0;
            const int64_t count2 = hasSecond ? std::clamp<int64_t>(length - d2, 0, kHop) : 0;
            // Where each frame's samples start in the window.
            const int64_t from1 = d1 + kHop - base;
            const int64_t from2 = d2 - base;
            if (count1 == kHop && count2 == kHop && positions == kHop && m_overlapAboveFloor) {
                overlapBoth(in + from1, in + from2, out + (start - firstPosition));
                continue;
            }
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
                        sum += double(in[from2 + j]) * w2[j];
                    norm += w2[j];
                }
                if (norm > kNormFloor)
                    sum /= norm;
                out[start - firstPosition + j] = float(sum);
            }
        }
    });
}

void Wsola::overlapBoth(const float* first, const float* second, float* out) const {
    // The general loop above with both frames' samples present and every norm above the floor,
    // in the same operations: a sum that starts from 0 (a -0 product becomes +0), the first
    // frame's product added before the second's, one division and one rounding to float. Without
    // its branches it runs in vectors.
    const double* w1 = m_window.data() + kHop;
    const double* w2 = m_window.data();
    const double* norm = m_overlapNorm.data();
    for (int j = 0; j < kHop; ++j) {
        double sum = 0;
        sum += double(first[j]) * w1[j];
        sum += double(second[j]) * w2[j];
        out[j] = float(sum / norm[j]);
    }
}

// --- Windowed-sinc resampler -------------------------------------------------------------------

class SincResampler {
public:
    // `ratio`: input samples advanced per output sample.
    SincResampler(double ratio, const Kernels& kernels)
        : m_ratio(ratio), m_kernels(kernels), m_table(build(ratio)) {
        for (size_t i = 0; i < m_table.size(); ++i)
            m_taps[i] = m_table[i];
    }

    // x read at every ratio-th position: the first `outputs` samples, into out.
    void apply(std::span<const float> x, int64_t outputs, float* out, StretchCrew& crew,
               const StepProgress& progress) const;
    // Samples [first, first + into.size()) of a signal, into `into`: how a signal resampled in
    // blocks is read.
    using Read = std::function<void(int64_t first, std::span<float> into)>;
    // The same for a signal of `length` samples that `read` gives in blocks, in order: only the
    // part of it under one batch of outputs is held at a time.
    void apply(const Read& read, int64_t length, int64_t outputs, float* out, StretchCrew& crew,
               const StepProgress& progress) const;

    // Outputs [first, stop) of a signal whose samples from `base` on are x, into out[0, stop -
    // first); the samples before `base` are never read, those past x's end are silence.
    void applyRange(std::span<const float> x, int64_t base, int64_t first, int64_t stop, float* out) const;
    // The input samples that outputs [first, stop) read, clamped to [0, length).
    std::pair<int64_t, int64_t> inputUnder(int64_t first, int64_t stop, int64_t length) const;

private:
    static std::vector<float> build(double ratio);
    // Runs batch(first, stop) over the outputs in batches of a few report intervals each, so
    // that the crew's jobs stay large while progress still arrives at every interval.
    template <typename Batch>
    void inBatches(int64_t outputs, StretchCrew& crew, const StepProgress& progress,
                   const Batch& batch) const;

    double m_ratio;
    const Kernels& m_kernels;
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

template <typename Batch>
void SincResampler::inBatches(int64_t outputs, StretchCrew& crew, const StepProgress& progress,
                              const Batch& batch) const {
    const int64_t batchOutputs = kResampleReportOutputs * std::max(1, crew.size());
    for (int64_t first = 0; first < outputs; first += batchOutputs) {
        const int64_t stop = std::min(outputs, first + batchOutputs);
        for (int64_t i = first; i < stop; i += kResampleReportOutputs)
            progress(double(i) / double(outputs));
        batch(first, stop);
    }
    progress(1.0);
}

void SincResampler::apply(std::span<const float> x, int64_t outputs, float* out, StretchCrew& crew,
                          const StepProgress& progress) const {
    constexpr int64_t chunkOutputs = 4096;
    inBatches(outputs, crew, progress, [&](int64_t first, int64_t stop) {
        crew.run((stop - first + chunkOutputs - 1) / chunkOutputs, [&](int64_t chunk) {
            const int64_t b = first + chunk * chunkOutputs;
            applyRange(x, 0, b, std::min(stop, b + chunkOutputs), out + b);
        });
    });
}

std::pair<int64_t, int64_t> SincResampler::inputUnder(int64_t first, int64_t stop, int64_t length) const {
    // The taps of output i start 15 before floor(i * ratio), one later when the phase rounds up,
    // and reach 17 past it; a sample of margin on either side.
    const int64_t lo = std::clamp<int64_t>(int64_t(double(first) * m_ratio) - kCentreTap - 1, 0, length);
    const int64_t hi =
        std::clamp<int64_t>(int64_t(double(stop - 1) * m_ratio) + kTaps - kCentreTap + 2, lo, length);
    return {lo, hi};
}

// Samples [first, stop) of a signal held in `window` from sample `base` on, brought there as the
// range moves on: what the window held and the new range needs again is kept, the rest is made by
// `make(first, into)`. Ranges that move forward make every sample once, in order.
template <typename Make>
void slideWindow(std::vector<float>& window, int64_t& base, int64_t first, int64_t stop, const Make& make) {
    const int64_t kept =
        first < base ? 0 : std::clamp<int64_t>(base + int64_t(window.size()) - first, 0, stop - first);
    if (kept > 0)
        std::copy(window.begin() + (first - base), window.begin() + (first - base + kept), window.begin());
    window.resize(size_t(stop - first));
    base = first;
    if (stop > first + kept)
        make(first + kept, std::span<float>(window).subspan(size_t(kept)));
}

// A signal of `length` samples resampled range by range, its input read through `read` in blocks
// as the ranges move on: only the input under the current range is held.
class ResampledStream {
public:
    ResampledStream(const SincResampler& resampler, const SincResampler::Read& read, int64_t length)
        : m_resampler(resampler), m_read(read), m_length(length) {}

    // Outputs [first, stop) into out[0, stop - first), spread over the crew.
    void produce(int64_t first, int64_t stop, float* out, StretchCrew& crew) {
        constexpr int64_t chunkOutputs = 4096;
        const auto [lo, hi] = m_resampler.inputUnder(first, stop, m_length);
        slideWindow(m_window, m_base, lo, hi, m_read);
        // Past the window the signal has ended (hi == length) or nothing reads there.
        crew.run((stop - first + chunkOutputs - 1) / chunkOutputs, [&](int64_t chunk) {
            const int64_t b = first + chunk * chunkOutputs;
            m_resampler.applyRange(m_window, m_base, b, std::min(stop, b + chunkOutputs), out + (b - first));
        });
    }

private:
    const SincResampler& m_resampler;
    const SincResampler::Read& m_read;
    int64_t m_length;
    std::vector<float> m_window;
    int64_t m_base = 0;
};

void SincResampler::apply(const Read& read, int64_t length, int64_t outputs, float* out, StretchCrew& crew,
                          const StepProgress& progress) const {
    ResampledStream stream(*this, read, length);
    inBatches(outputs, crew, progress,
              [&](int64_t first, int64_t stop) { stream.produce(first, stop, out + first, crew); });
}

void SincResampler::applyRange(std::span<const float> x, int64_t base, int64_t first, int64_t stop,
                               float* out) const {
    constexpr int block = 256;
    int64_t starts[block];
    int64_t phases[block];
    for (int64_t b = first; b < stop; b += block) {
        const int count = int(std::min<int64_t>(block, stop - b));
        m_kernels.place(b, count, m_ratio, base, starts, phases);
        m_kernels.resample(x.data(), int64_t(x.size()), starts, phases, m_taps.data(), count,
                           out + (b - first));
    }
}

// --- The steps around the two algorithms -------------------------------------------------------

// Samples that a step overwrites completely: left uninitialised, so that no pass zeroes (and
// faults in) tens of megabytes only to have them overwritten.
class Samples {
public:
    // Room for `size` samples, unless it is there already: the buffer is made once for all the
    // steps that share it.
    float* reserve(int64_t size) {
        if (!m_data) {
            m_data.reset(new float[size_t(size)]);
            m_size = size;
            TrackSamples::adviseHugePages(m_data.get(), size_t(size) * sizeof(float));
        }
        return m_data.get();
    }
    std::span<const float> span() const { return {m_data.get(), size_t(m_size)}; }

private:
    std::unique_ptr<float[]> m_data;
    int64_t m_size = 0;
};

void fade(std::vector<float>& y, int sampleRate) {
    const auto length = int64_t(y.size());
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
            // Sixteen running maxima in vectors rather than one chain of them: the largest is the
            // same in any order, and each passes over a NaN as std::max does (p < NaN is false).
            typedef float F4 __attribute__((vector_size(16)));
            typedef std::uint32_t U4 __attribute__((vector_size(16)));
            constexpr int kVectors = 4;
            constexpr int kStep = 4 * kVectors;
            F4 p[kVectors] = {};
            const float* data = y.data();
            int64_t i = chunk * chunkSamples;
            const int64_t stop = std::min(length, (chunk + 1) * chunkSamples);
            for (; i + kStep <= stop; i += kStep) {
                for (int v = 0; v < kVectors; ++v) {
                    U4 bits;
                    std::memcpy(&bits, data + i + 4 * v, sizeof bits);
                    const F4 a = std::bit_cast<F4>(bits & 0x7fffffffu); // fabs
                    p[v] = p[v] < a ? a : p[v];
                }
            }
            float peak = 0;
            for (const F4& v : p)
                for (int l = 0; l < 4; ++l)
                    peak = std::max(peak, v[l]);
            for (; i < stop; ++i)
                peak = std::max(peak, std::fabs(data[i]));
            peaks[size_t(chunk)] = peak;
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
    return std::clamp(StretchCrew::usableCores(), 1, kMaxThreads);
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

FrameScores frameScores(int vectorLanes, std::span<const float> x, std::int64_t ref, std::int64_t lo,
                        std::int64_t hi, std::int64_t fineFrom) {
    const Kernels& kernels = kernelsFor(vectorLanes);
    const int count = int((hi - lo) / kCoarseStep) + 1;
    if (lo < 0 || count < 1 || count > kMaxCandidates || ref < 0 || ref + kWindow > int64_t(x.size()) ||
        hi + kWindow > int64_t(x.size()) || fineFrom < lo || fineFrom > hi ||
        fineFrom + 15 + kWindow > int64_t(x.size()))
        throw std::invalid_argument("AudioStretch::frameScores: candidates outside the signal");
    std::vector<double> even(kRowLength), odd(kRowLength), norm(kPaddedCandidates);
    const Wsola wsola(1.0, kernels, false);
    wsola.prepare(x.data(), lo, hi, {even.data(), odd.data(), norm.data()});
    std::vector<double> r(kHalfTerms);
    for (int m = 0; m < kHalfTerms; ++m)
        r[size_t(m)] = x[size_t(ref + 2 * m)];
    FrameScores result;
    result.coarse.assign(size_t(kPaddedCandidates), 0.0);
    kernels.scores(r.data(), even.data(), odd.data(), norm.data(), 0, count, result.coarse.data());
    result.coarse.resize(size_t(count));

    // As the search fills them: the candidates past the last one read zeros.
    const int fineCount = int(std::min<int64_t>(kFineCandidates, hi - fineFrom + 1));
    std::vector<double> fineRef(kWindow), fine(size_t(16 + kWindow), 0.0);
    for (int k = 0; k < kWindow; ++k)
        fineRef[size_t(k)] = x[size_t(ref + k)];
    for (int t = 0; t < fineCount + kWindow - 1; ++t)
        fine[size_t(t)] = x[size_t(fineFrom + t)];
    double fineScore[16];
    kernels.fine(fineRef.data(), fine.data(), fineScore);
    result.fine.assign(fineScore, fineScore + fineCount);
    return result;
}

std::vector<SearchedFrame> searchedFrames(const Tuning& tuning, std::span<const float> x, double alpha,
                                          std::int64_t frames) {
    StretchCrew crew(crewSize(tuning.threads));
    Wsola wsola(alpha, kernelsFor(tuning.vectorLanes > 0 ? tuning.vectorLanes : widestVectorLanes()),
                tuning.splitFrames);
    std::vector<SearchedFrame> seen;
    const Wsola::ScoresSeen show = [&](std::int64_t ref, std::int64_t lo, std::span<const double> scores) {
        seen.push_back({ref, lo, std::vector<double>(scores.begin(), scores.end())});
    };
    wsola.showScores(&show);
    const ProgressFn silent;
    const Progress progress(silent, 1);
    wsola.search(x, frames, crew, StepProgress(progress, 0));
    return seen;
}

namespace {

// Output blocks that a batch of the channels' stretch lays out per thread: some 64 thousand
// resampled samples, which stay in the cache between the resampler and the overlap-add.
constexpr int64_t kBatchBlocksPerThread = 64;

// Channel samples resampled to `resampledLength` and laid out with the offsets to `target`
// samples, into out, batch by batch of output blocks: the channel's `inputLength` samples are read
// through `read` in blocks, and only the resampled samples under one batch are held, never the
// whole resampled channel. The result of resampling the whole channel and then laying it out.
void stretchResampled(const Wsola& wsola, const SincResampler& resampler, const SincResampler::Read& read,
                      int64_t inputLength, int64_t resampledLength, std::span<const int64_t> offsets,
                      int64_t target, float* out, StretchCrew& crew, const StepProgress& progress) {
    const int64_t blocks = (target + kHop - 1) / kHop;
    const auto frames = int64_t(offsets.size());
    const int64_t batchBlocks = kBatchBlocksPerThread * crew.size();
    ResampledStream stream(resampler, read, inputLength);
    // The resampled samples [base, base + window.size()) that the current batch's frames read.
    std::vector<float> window;
    int64_t base = 0;
    for (int64_t first = 0; first < blocks; first += batchBlocks) {
        progress(double(first) / double(blocks));
        const int64_t stop = std::min(blocks, first + batchBlocks);
        // Block b takes frames b - 1 and b.
        int64_t lo = resampledLength;
        int64_t hi = 0;
        for (int64_t f = std::max<int64_t>(first - 1, 0); f < std::min(stop, frames); ++f) {
            lo = std::min(lo, offsets[size_t(f)]);
            hi = std::max(hi, offsets[size_t(f)] + kFrame);
        }
        lo = std::min(lo, resampledLength);
        hi = std::clamp(hi, lo, resampledLength);
        slideWindow(window, base, lo, hi, [&](int64_t from, std::span<float> into) {
            stream.produce(from, from + int64_t(into.size()), into.data(), crew);
        });
        wsola.overlapAddBlocks(window, base, resampledLength, offsets, target, first, stop,
                               out + first * kHop, crew);
    }
    progress(1.0);
}

// The input as the stretch meets it: whole arrays from the caller's functions, or blocks from its
// reader. Signal -1 is the mono mix.
struct Source {
    const ChannelFn* channelAt = nullptr;
    const MonoFn* mono = nullptr;
    const ReadFn* read = nullptr;
    int64_t length = 0; // of every signal, with a reader

    bool reads() const { return read != nullptr; }

    std::vector<float> whole(int index) const {
        if (!read)
            return index < 0 ? (*mono)() : (*channelAt)(index);
        std::vector<float> signal = TrackSamples::zeros(length);
        constexpr int64_t kBlock = int64_t(1) << 20;
        for (int64_t first = 0; first < length; first += kBlock)
            (*read)(
                index, first,
                std::span<float>(signal).subspan(size_t(first), size_t(std::min(kBlock, length - first))));
        return signal;
    }

    // Signal `index` resampled by `resampler` without holding it whole.
    void resample(const SincResampler& resampler, int index, int64_t outputs, float* out, StretchCrew& crew,
                  const StepProgress& progress) const {
        resampler.apply([&](int64_t first, std::span<float> into) { (*read)(index, first, into); }, length,
                        outputs, out, crew, progress);
    }
};

StretchResult stretchFrom(const Tuning& tuning, int channelCount, const ProgressFn& onProgress,
                          const StretchPlan& plan, const Source& source, int sampleRate) {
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

    // The input being worked on: the analysis signal, then each channel in turn. From a reader,
    // a signal that is resampled first is never held whole, only read in blocks on the way.
    const int analysisIndex = several ? -1 : 0;
    const bool streamed = source.reads() && resampleFirst;
    std::vector<float> input;
    if (!streamed)
        input = source.whole(analysisIndex);
    const auto n = source.reads() ? source.length : int64_t(input.size());
    const int64_t outLen = plan.outputLength(n);
    const int64_t resampledLength = resampleFirst ? roundedLength(double(n) / p) : outLen;
    const int64_t stretchTarget = resampleFirst ? outLen : roundedLength(double(n) * a);
    const int64_t frames = stretching ? (stretchTarget + kHop - 1) / kHop : 0;

    const double searchWeight = kSearchWeightPerFrame * double(frames);
    const double extraWeight =
        resampleFirst && several ? kResampleWeightPerSample * double(resampledLength) : 0;
    const double resampleWeight = resampling ? kResampleWeightPerSample * double(resampledLength) : 0;
    const double overlapWeight = kOverlapWeightPerFrame * double(frames);
    const double total =
        std::max(1.0, searchWeight + extraWeight + channelCount * (resampleWeight + overlapWeight));
    Progress progress(onProgress, total);

    StretchCrew crew(crewSize(tuning.threads));
    const Kernels& kernels = kernelsFor(tuning.vectorLanes > 0 ? tuning.vectorLanes : widestVectorLanes());
    std::optional<SincResampler> resampler;
    if (resampling)
        resampler.emplace(p, kernels);
    Wsola wsola(a, kernels, tuning.splitFrames);

    // The steps between the input and the output write buffers they fill completely; only the
    // output channels are zeroed (their padding past a shorter result). One such buffer holds the
    // resampled analysis signal and then every channel's intermediate result, all of one length:
    // memory touched once is cheaper to reuse than fresh memory is to map. Where the channels are
    // resampled and stretched batch by batch (a raised pitch with several channels), nothing
    // comes between them, and the analysis signal's memory becomes the first output channel.
    Samples between;
    const bool channelsInBatches = resampleFirst && several && stretching;
    std::vector<float> recycled;
    std::span<const float> analysis = input;
    if (resampleFirst) {
        const double weight = several ? extraWeight : resampleWeight;
        if (channelsInBatches)
            recycled = TrackSamples::zeros(std::max(resampledLength, outLen));
        float* into = channelsInBatches ? recycled.data() : between.reserve(resampledLength);
        if (streamed)
            source.resample(*resampler, analysisIndex, resampledLength, into, crew,
                            StepProgress(progress, weight));
        else
            resampler->apply(analysis, resampledLength, into, crew, StepProgress(progress, weight));
        progress.advance(weight);
        analysis = std::span<const float>(into, size_t(resampledLength));
        std::vector<float>().swap(input);
    }
    std::vector<int64_t> offsets;
    if (stretching) {
        offsets = wsola.search(analysis, frames, crew, StepProgress(progress, searchWeight));
        progress.advance(searchWeight);
    }
    if (several) {
        // Only the alignment is needed from here on.
        std::vector<float>().swap(input);
        analysis = {};
    }

    std::vector<std::vector<float>> outputs;
    outputs.reserve(size_t(channelCount));
    for (int ch = 0; ch < channelCount; ++ch) {
        if (several && !streamed)
            input = source.whole(ch);
        // With one channel, the analysis signal is the channel, already resampled if that came
        // first.
        std::span<const float> y = several ? std::span<const float>(input) : analysis;
        std::vector<float> out;
        auto writeOut = [&](const auto& step) {
            out = TrackSamples::zeros(outLen);
            step(out.data());
        };
        if (channelsInBatches) {
            if (ch == 0) {
                out = std::move(recycled);
                out.resize(size_t(outLen));
            } else {
                out = TrackSamples::zeros(outLen);
            }
            // From the channel's blocks as they are read, or from its array, silent past its end.
            const std::span<const float> whole = input;
            const SincResampler::Read read = [&](int64_t first, std::span<float> into) {
                if (streamed) {
                    (*source.read)(ch, first, into);
                    return;
                }
                const auto have = std::clamp<int64_t>(int64_t(whole.size()) - first, 0, int64_t(into.size()));
                if (have > 0)
                    std::copy_n(whole.begin() + first, have, into.begin());
                std::fill(into.begin() + have, into.end(), 0.0f);
            };
            stretchResampled(wsola, *resampler, read, streamed ? n : int64_t(whole.size()), resampledLength,
                             offsets, outLen, out.data(), crew,
                             StepProgress(progress, resampleWeight + overlapWeight));
            progress.advance(resampleWeight + overlapWeight);
        } else if (resampleFirst) {
            if (several) {
                // Resampled from the channel's array, or from its blocks as they are read.
                auto resampleChannel = [&](int64_t outputs, float* o) {
                    if (streamed)
                        source.resample(*resampler, ch, outputs, o, crew,
                                        StepProgress(progress, resampleWeight));
                    else
                        resampler->apply(y, outputs, o, crew, StepProgress(progress, resampleWeight));
                };
                if (stretching) {
                    resampleChannel(resampledLength, between.reserve(resampledLength));
                    y = between.span();
                } else {
                    writeOut([&](float* o) { resampleChannel(std::min(resampledLength, outLen), o); });
                }
                progress.advance(resampleWeight);
            }
            if (stretching) {
                writeOut([&](float* o) { wsola.overlapAdd(y, offsets, stretchTarget, outLen, o, crew); });
                progress.advance(overlapWeight);
            } else if (!several) {
                writeOut([&](float* o) {
                    std::copy_n(y.begin(), std::min<int64_t>(int64_t(y.size()), outLen), o);
                });
            }
        } else if (stretching && resampling) {
            wsola.overlapAdd(y, offsets, stretchTarget, stretchTarget, between.reserve(stretchTarget), crew);
            progress.advance(overlapWeight);
            writeOut([&](float* o) {
                resampler->apply(between.span(), outLen, o, crew, StepProgress(progress, resampleWeight));
            });
            progress.advance(resampleWeight);
        } else if (stretching) {
            writeOut([&](float* o) { wsola.overlapAdd(y, offsets, stretchTarget, outLen, o, crew); });
            progress.advance(overlapWeight);
        } else if (resampling) {
            writeOut([&](float* o) {
                resampler->apply(y, outLen, o, crew, StepProgress(progress, resampleWeight));
            });
            progress.advance(resampleWeight);
        } else {
            out = std::move(input);
            out.resize(size_t(outLen), 0.0f);
        }
        std::vector<float>().swap(input);
        fade(out, sampleRate);
        outputs.push_back(std::move(out));
        progress.step(0, 0);
    }

    const double gain = limitPeak(outputs, crew);
    progress.finish();
    return StretchResult(std::move(outputs), gain);
}

} // namespace

StretchResult processTuned(const Tuning& tuning, int channelCount, const ProgressFn& onProgress,
                           const StretchPlan& plan, const ChannelFn& channelAt, const MonoFn& mono,
                           int sampleRate) {
    return stretchFrom(tuning, channelCount, onProgress, plan, Source{&channelAt, &mono, nullptr, 0},
                       sampleRate);
}

StretchResult processTuned(const Tuning& tuning, int channelCount, std::int64_t length,
                           const ProgressFn& onProgress, const StretchPlan& plan, const ReadFn& read,
                           int sampleRate) {
    if (length < 0)
        throw std::invalid_argument("AudioStretch: the input length must not be negative");
    return stretchFrom(tuning, channelCount, onProgress, plan, Source{nullptr, nullptr, &read, length},
                       sampleRate);
}

StretchResult process(int channelCount, const ProgressFn& onProgress, const StretchPlan& plan,
                      const ChannelFn& channelAt, const MonoFn& mono, int sampleRate) {
    return processTuned(Tuning{}, channelCount, onProgress, plan, channelAt, mono, sampleRate);
}

StretchResult process(int channelCount, std::int64_t length, const ProgressFn& onProgress,
                      const StretchPlan& plan, const ReadFn& read, int sampleRate) {
    return processTuned(Tuning{}, channelCount, length, onProgress, plan, read, sampleRate);
}

} // namespace AudioStretch

} // namespace kiv
