#include "core/audio/yincorrelations.h"

#include <cstring>
#include <utility>

// This file alone is built with -ffp-contract=fast: on 16-bit frames every product and every
// partial sum is exact (a multiple of 2^-30 far below 2^53 of them), so a fused multiply-add
// gives the very bits of a product and a sum, in half the instructions.
namespace kiv::yin {

namespace {

template <int Lanes> struct DoubleVector;
template <> struct DoubleVector<2> { typedef double type __attribute__((vector_size(16))); };
template <> struct DoubleVector<4> { typedef double type __attribute__((vector_size(32))); };
template <> struct DoubleVector<8> { typedef double type __attribute__((vector_size(64))); };

// Lanes across lags: accumulator v, lane l sums the lag first + Lanes v + l. At step j every
// accumulator needs the window x[j + first + Lanes v ..], and the window of accumulator v + 1 at
// step j is that of accumulator v at step j + Lanes. So the steps run in Lanes passes over
// j = r, r + Lanes, r + 2 Lanes, ..., and each step loads only the one window that comes in,
// while the others move down a place; unrolled over a round of Vectors steps, the moving is
// only a renaming of registers. The sums change their order, which exact sums allow.
template <int Lanes, int Vectors, int Shift>
[[gnu::always_inline]] inline void rotatingStep(const double* x, const double* y, int j,
                                                typename DoubleVector<Lanes>::type* windows,
                                                typename DoubleVector<Lanes>::type* acc) {
    using V = typename DoubleVector<Lanes>::type;
    const double xj = x[j]; // a scalar operand of a vector operation is broadcast
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v)
        acc[v] += xj * windows[(v + Shift) % Vectors];
    // The window of the last accumulator at the next step of this pass.
    std::memcpy(&windows[Shift], y + j + Lanes * Vectors, sizeof(V));
}

template <int Lanes, int Vectors, std::size_t... Shifts>
[[gnu::always_inline]] inline void
rotatingRound(const double* x, const double* y, int j, typename DoubleVector<Lanes>::type* windows,
              typename DoubleVector<Lanes>::type* acc, std::index_sequence<Shifts...>) {
    (rotatingStep<Lanes, Vectors, int(Shifts)>(x, y, j + Lanes * int(Shifts), windows, acc), ...);
}

template <int Lanes, int Vectors>
[[gnu::always_inline]] inline void correlations(const double* x, int window, int first, double* out) {
    using V = typename DoubleVector<Lanes>::type;
    const double* y = x + first;
    V acc[Vectors];
#pragma GCC unroll 16
    for (int v = 0; v < Vectors; ++v)
        acc[v] = V{};
    for (int pass = 0; pass < Lanes; ++pass) {
        V windows[Vectors];
#pragma GCC unroll 16
        for (int v = 0; v < Vectors; ++v)
            std::memcpy(&windows[v], y + pass + Lanes * v, sizeof(V));
        int j = pass;
        for (; j + Lanes * (Vectors - 1) < window; j += Lanes * Vectors)
            rotatingRound<Lanes, Vectors>(x, y, j, windows, acc, std::make_index_sequence<Vectors>());
        // The steps left over, loading every window.
        for (; j < window; j += Lanes) {
            const double xj = x[j];
#pragma GCC unroll 16
            for (int v = 0; v < Vectors; ++v) {
                V yv;
                std::memcpy(&yv, y + j + Lanes * v, sizeof yv);
                acc[v] += xj * yv;
            }
        }
    }
    std::memcpy(out, acc, sizeof acc);
}

} // namespace

void correlationsPortable(const double* x, int window, int first, double* out) {
    static_assert(2 * 8 == kPortableLags);
    correlations<2, 8>(x, window, first, out);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
[[gnu::target("avx2,fma")]] void correlationsAvx2(const double* x, int window, int first, double* out) {
    static_assert(4 * 12 == kAvx2Lags);
    correlations<4, 12>(x, window, first, out);
}

[[gnu::target("avx512f")]] void correlationsAvx512(const double* x, int window, int first, double* out) {
    static_assert(8 * 8 == kAvx512Lags);
    correlations<8, 8>(x, window, first, out);
}
#endif

} // namespace kiv::yin
