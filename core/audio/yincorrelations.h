#pragma once

// The exact form of the YIN difference function for frames of 16-bit samples, in a source file
// of its own: it is the one place built with fused multiply-adds, which round nothing there.
// Internal to YinDetector.
namespace kiv::yin {

// out[k] = sum over j = 0 .. window - 1 of x[j] x[j + first + k], for the k below the kernel's
// lag count (16, 48, 64). Exact when every x is s / 32768 with an integer |s| <= 32768 and
// window <= 2^20; the sums are then taken in any order. Reads x up to index
// first + window + 2 x 64 - 1.
void correlationsPortable(const double* x, int window, int first, double* out);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
void correlationsAvx2(const double* x, int window, int first, double* out);   // AVX2 and FMA
void correlationsAvx512(const double* x, int window, int first, double* out); // AVX-512F
#endif

inline constexpr int kPortableLags = 16;
inline constexpr int kAvx2Lags = 48;
inline constexpr int kAvx512Lags = 64;

} // namespace kiv::yin
