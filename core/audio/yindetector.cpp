#include "core/audio/yindetector.h"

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
template <> struct DoubleVector<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <> struct DoubleVector<4> {
    typedef double type __attribute__((vector_size(32)));
};
template <> struct DoubleVector<8> {
    typedef double type __attribute__((vector_size(64)));
};

// d(first + k) = sum over j = 0 .. window - 1 of (x[j] - x[j + first + k])^2 for k = 0 .. kLagBlock - 1.
// Each lag is one lane of an accumulator, and every lane adds its terms in the order of j, exactly
// as the plain double loop does: vectorising across lags changes no bit of any sum (the build
// forbids fused multiply-adds). `Lanes` doubles per vector, `Vectors` accumulators in flight.
template <int Lanes, int Vectors>
[[gnu::always_inline]] inline void lagBlock(const double* x, int window, int first, double* out) {
    using V = typename DoubleVector<Lanes>::type;
    static_assert(YinDetector::kLagBlock % (Lanes * Vectors) == 0);
    for (int part = 0; part < YinDetector::kLagBlock; part += Lanes * Vectors) {
        const double* y = x + first + part;
        V acc[Vectors];
#pragma GCC unroll 16
        for (int v = 0; v < Vectors; ++v)
            acc[v] = V{};
        for (int j = 0; j < window; ++j) {
            V xj;
#pragma GCC unroll 8
            for (int lane = 0; lane < Lanes; ++lane)
                xj[lane] = x[j];
#pragma GCC unroll 16
            for (int v = 0; v < Vectors; ++v) {
                V yv;
                std::memcpy(&yv, y + j + v * Lanes, sizeof yv);
                const V t = xj - yv;
                acc[v] += t * t;
            }
        }
        std::memcpy(out + part, acc, sizeof acc);
    }
}

// Baseline code (SSE2 on x86-64): 2 lanes x 8 accumulators.
void lagBlockPortable(const double* x, int window, int first, double* out) {
    lagBlock<2, 8>(x, window, first, out);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KIV_YIN_X86 1
// The same sums in wider registers, chosen at run time: the program must start on any x86-64.
[[gnu::target("avx")]] void lagBlockAvx(const double* x, int window, int first, double* out) {
    lagBlock<4, 8>(x, window, first, out);
}
[[gnu::target("avx512f")]] void lagBlockAvx512(const double* x, int window, int first, double* out) {
    lagBlock<8, 4>(x, window, first, out);
}
#endif

using LagBlockFn = void (*)(const double*, int, int, double*);

LagBlockFn kernelFunction(YinKernel kernel) {
    switch (kernel) {
#ifdef KIV_YIN_X86
    case YinKernel::avx:
        return lagBlockAvx;
    case YinKernel::avx512:
        return lagBlockAvx512;
#endif
    default:
        return lagBlockPortable;
    }
}

} // namespace

std::vector<YinKernel> YinDetector::supportedKernels() {
    std::vector<YinKernel> kernels{YinKernel::portable};
#ifdef KIV_YIN_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx"))
        kernels.push_back(YinKernel::avx);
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
    m_frame.assign(static_cast<std::size_t>(frameSize) + kLagBlock, 0.0);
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

    // d'(tau) is made lag block by lag block, only as far as the choice below reads: the running
    // sum S needs no later lag, and the lags past tau + 1 cannot change the answer.
    const LagBlockFn lagBlockFn = kernelFunction(m_kernel);
    double* normalised = m_diff.data();
    normalised[0] = 1;
    double runningSum = 0;
    int ready = 1; // normalised[tau] holds d'(tau) for tau < ready
    double block[kLagBlock];
    const auto makeUpTo = [&](int lag) {
        while (ready <= lag) {
            lagBlockFn(x, window, ready, block);
            const int end = std::min(ready + kLagBlock, window);
            for (int tau = ready; tau < end; ++tau) {
                const double d = block[tau - ready];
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
