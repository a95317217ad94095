#include "core/audio/yindetector.h"

#include "core/audio/yincorrelations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

// The absolute threshold of the normalised difference: the first lag under it is taken.
constexpr double kThreshold = 0.2;

// The live acceptance rule.
constexpr double kLiveMinConfidence = 0.85;
constexpr double kLiveMinHz = 60;
constexpr double kLiveMaxHz = 1200;

// GCC vectors of 2, 4 and 8 doubles (SSE2, AVX, AVX-512 registers).
template <int Lanes> struct DoubleVector;
template <> struct DoubleVector<2> { typedef double type __attribute__((vector_size(16))); };
template <> struct DoubleVector<4> { typedef double type __attribute__((vector_size(32))); };
template <> struct DoubleVector<8> { typedef double type __attribute__((vector_size(64))); };

// The difference function comes in two forms, both across the lags of one block (one lag per
// lane of an accumulator, Lanes x Vectors lags per call, enough sums in flight to hide the
// latency of the additions):
//
// - `differences`, for any frame: d(first + k) = sum over j = 0 .. window - 1 of
//   (x[j] - x[j + first + k])^2, every lane adding its terms in the order of j, exactly as the
//   plain double loop does. Vectorising across lags changes no bit of any sum (the build forbids
//   fused multiply-adds).
//
// - `correlations`, for frames of 16-bit samples (each x = s / 32768 with an integer s,
//   |s| <= 32768): c(first + k) = sum of x[j] x[j + first + k]. On such frames no step of either
//   form rounds: a difference of two samples is a multiple of 2^-15 of at most 2 and its square a
//   multiple of 2^-30 of at most 4; every product of two samples is a multiple of 2^-30 of at most
//   1; so every partial sum of either form, and of the squared samples, is a multiple of 2^-30 of
//   at most 4W, which a double holds exactly while W <= 2^20. The plain loop therefore computes
//   the exact d(tau), and so does (A + B(tau)) - 2 c(tau), with the energies A = sum of x[j]^2
//   over j < W and B(tau) = the same over j + tau from exact prefix sums: the same bits, with one
//   multiply-add per term instead of a subtraction, a product and a sum (yincorrelations.cpp).

template <int Lanes, int Vectors>
[[gnu::always_inline]] inline void differences(const double* x, int window, int first, double* out) {
    using V = typename DoubleVector<Lanes>::type;
    static_assert(Lanes * Vectors <= YinDetector::kMaxLagBlock);
    const double* y = x + first;
    V acc[Vectors];
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v)
        acc[v] = V{};
    for (int j = 0; j < window; ++j) {
        const double xj = x[j]; // a scalar operand of a vector operation is broadcast
#pragma GCC unroll 16
        for (int v = 0; v < Vectors; ++v) {
            V yv;
            std::memcpy(&yv, y + j + v * Lanes, sizeof yv);
            const V t = xj - yv;
            acc[v] += t * t;
        }
    }
    std::memcpy(out, acc, sizeof acc);
}

using BlockFn = void (*)(const double* x, int window, int first, double* out);

struct LagBlockKernel {
    BlockFn differences;
    BlockFn correlations;
    int lags; // per call
};

// Baseline code (SSE2 on x86-64): 2 lanes x 8 accumulators.
void differencesPortable(const double* x, int window, int first, double* out) {
    static_assert(2 * 8 == yin::kPortableLags);
    differences<2, 8>(x, window, first, out);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KIV_YIN_X86 1
// The same sums in wider registers, chosen at run time: the program must start on any x86-64.
// AVX2 has 16 registers (12 accumulators), AVX-512 32. The kernels of each instruction set
// compute the same number of lags in both forms.

[[gnu::target("avx2,fma")]] void differencesAvx2(const double* x, int window, int first, double* out) {
    static_assert(4 * 12 == yin::kAvx2Lags);
    differences<4, 12>(x, window, first, out);
}
[[gnu::target("avx512f")]] void differencesAvx512(const double* x, int window, int first, double* out) {
    static_assert(8 * 8 == yin::kAvx512Lags);
    differences<8, 8>(x, window, first, out);
}
#endif

LagBlockKernel kernelFunctions(YinKernel kernel) {
    switch (kernel) {
#ifdef KIV_YIN_X86
    case YinKernel::avx2:
        return {differencesAvx2, yin::correlationsAvx2, yin::kAvx2Lags};
    case YinKernel::avx512:
        return {differencesAvx512, yin::correlationsAvx512, yin::kAvx512Lags};
#endif
    default:
        return {differencesPortable, yin::correlationsPortable, yin::kPortableLags};
    }
}

// The largest window whose sums stay exact on 16-bit frames (see above).
constexpr int kExactWindowLimit = 1 << 20;

// Whether every value of x[0 .. count - 1] is a 16-bit sample s / 32768, |s| <= 32768.
bool onSixteenBitGrid(const double* x, int count) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        const double s = x[i] * 32768; // exact: a power of two
        all &= s == std::trunc(s) && std::fabs(s) <= 32768;
    }
    return all;
}

} // namespace

std::vector<YinKernel> YinDetector::supportedKernels() {
    std::vector<YinKernel> kernels{YinKernel::portable};
#ifdef KIV_YIN_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        kernels.push_back(YinKernel::avx2);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(YinKernel::avx512);
#endif
    return kernels;
}

YinDetector::YinDetector(int frameSize, double sampleRate)
    : m_frameSize(frameSize), m_sampleRate(sampleRate), m_window(frameSize / 2) {
    if (frameSize < 1)
        throw std::invalid_argument("YinDetector: frameSize must be at least 1");
    static const YinKernel best = supportedKernels().back();
    m_kernel = best;
    m_diff.assign(static_cast<std::size_t>(m_window), 0.0);
    m_frame.assign(static_cast<std::size_t>(frameSize) + 2 * kMaxLagBlock, 0.0);
    m_energy.assign(static_cast<std::size_t>(2 * m_window), 0.0);
}

void YinDetector::useKernel(YinKernel kernel) {
    const auto kernels = supportedKernels();
    if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end())
        throw std::invalid_argument("YinDetector: this processor lacks that kernel");
    m_kernel = kernel;
}

YinResult YinDetector::detect(std::span<const double> samples) {
    if (samples.size() < static_cast<std::size_t>(m_frameSize))
        return kNoPitch;
    if (samples.data() != m_frame.data())
        std::memmove(m_frame.data(), samples.data(), static_cast<std::size_t>(m_frameSize) * sizeof(double));
    return run();
}

YinResult YinDetector::detectPcm16(QByteArrayView bytes) {
    if (bytes.size() < 2 * static_cast<qsizetype>(m_frameSize))
        return kNoPitch;
    // Little-endian by construction, whatever the processor's byte order.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    double* x = m_frame.data();
    for (int i = 0; i < m_frameSize; ++i) {
        const auto sample = static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        x[i] = sample / 32768.0;
    }
    return run();
}

YinResult YinDetector::run() {
    const int window = m_window;
    const double* x = m_frame.data();
    if (window < 3)
        return kNoPitch; // no lag from 2 to W - 1

    // A constant frame (digital silence, DC) makes every d(tau) exactly 0 and every d'(tau)
    // undefined, so no lag passes: the answer is known without the W^2 sums.
    const int read = 2 * window - 1; // d reads x[0 .. 2W - 2]
    const double first = x[0];
    if (std::all_of(x + 1, x + read, [first](double v) { return v == first; }))
        return kNoPitch;

    // 16-bit frames (every live frame) take the exact form of the difference function.
    const bool exact = window <= kExactWindowLimit && onSixteenBitGrid(x, read);
    double energyA = 0;
    const double* prefix = m_energy.data(); // prefix[k] = sum of x[i]^2 over i < k
    if (exact) {
        double* energy = m_energy.data();
        double sum = 0;
        for (int k = 0; k < read; ++k) {
            energy[k] = sum;
            sum += x[k] * x[k];
        }
        energy[read] = sum;
        energyA = energy[window];
    }

    // d'(tau) is made lag block by lag block, only as far as the choice below reads: the running
    // sum S needs no later lag, and the lags past tau + 1 cannot change the answer.
    const LagBlockKernel kernel = kernelFunctions(m_kernel);
    const BlockFn blockFn = exact ? kernel.correlations : kernel.differences;
    double* normalised = m_diff.data();
    normalised[0] = 1;
    double runningSum = 0;
    int ready = 1; // normalised[tau] holds d'(tau) for tau < ready
    double block[kMaxLagBlock];
    const auto makeUpTo = [&](int lag) {
        while (ready <= lag) {
            blockFn(x, window, ready, block);
            const int end = std::min(ready + kernel.lags, window);
            for (int tau = ready; tau < end; ++tau) {
                const double d =
                    exact ? (energyA + (prefix[tau + window] - prefix[tau])) - 2 * block[tau - ready]
                          : block[tau - ready];
                runningSum += d;
                // 0 x tau / 0 in a frame whose sums are all 0 is NaN, which passes no comparison.
                normalised[tau] = d * tau / runningSum;
            }
            ready = end;
        }
    };

    // Lags 0 and 1 are never chosen.
    int tau = 2;
    for (;; ++tau) {
        if (tau >= window)
            return kNoPitch;
        makeUpTo(tau);
        if (normalised[tau] < kThreshold)
            break;
    }
    while (tau + 1 < window) {
        makeUpTo(tau + 1);
        if (!(normalised[tau + 1] < normalised[tau]))
            break;
        ++tau;
    }

    // The confidence belongs to the whole lag, not to the refined one.
    const double confidence = 1 - normalised[tau];
    double refined;
    if (tau + 1 < window) {
        const double s0 = normalised[tau - 1];
        const double s1 = normalised[tau];
        const double s2 = normalised[tau + 1];
        refined = tau + (s2 - s0) / (2 * (2 * s1 - s2 - s0));
    } else {
        // The last lag has no right neighbour to fit a parabola through.
        refined = normalised[tau] > normalised[tau - 1] ? tau - 1 : tau;
    }
    return YinResult{m_sampleRate / refined, confidence, true};
}

std::optional<double> liveVoicedMidi(const YinResult& result) {
    if (!result.pitched || !(result.confidence > kLiveMinConfidence) || !(result.hz > kLiveMinHz) ||
        !(result.hz < kLiveMaxHz))
        return std::nullopt;
    return 12 * std::log2(result.hz / 440) + 69;
}

} // namespace kiv
