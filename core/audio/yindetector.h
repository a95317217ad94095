#pragma once

#include <QByteArrayView>

#include <optional>
#include <span>
#include <vector>

// Pitch of one frame of audio by the YIN method: difference function, cumulative-mean
// normalisation, the absolute threshold 0.2 with descent to the local minimum, and parabolic
// refinement. The detector filters nothing by frequency or confidence; each caller applies its
// own acceptance rule (the live one is `liveVoicedMidi`).
//
// Users: the practice engine and the microphone test, YinDetector(2048, 44100) on the 4096-byte
// frames of Pcm16Framer (the microphone's format, micformat.h; one frame per 46 ms, on the UI
// thread), which read the decoded frame back from `frame()` for its level; the octave check,
// YinDetector(1024, r) at its decimated rate r, which fills `frame()` itself and calls `run()`.
//
// Threads: a detector is used by one thread at a time; each user makes its own. The per-frame
// path allocates nothing.
namespace kiv {

// The outcome of one frame. `hz` is -1 and `confidence` 0 when `pitched` is false.
struct YinResult {
    double hz = -1;        // the estimated fundamental, Hz
    double confidence = 0; // 1 - the normalised difference at the chosen whole lag
    bool pitched = false;
};

// The one answer for every frame without a pitch.
inline constexpr YinResult kNoPitch{-1, 0, false};

// The instruction sets that the difference function is built for. All give the same bits; a
// detector takes the widest that the processor runs.
enum class YinKernel { portable, avx2, avx512 };

class YinDetector {
public:
    // `frameSize` samples per frame (at least 1) at `sampleRate` Hz. W = frameSize / 2 (integer
    // division) is both the integration window and the number of lags examined; lags 2 .. W - 1
    // can be chosen: 43.1 Hz (44100 / 1023) up to 22050 Hz for 2048 samples at 44100 Hz.
    YinDetector(int frameSize, double sampleRate);

    int frameSize() const { return m_frameSize; }
    double sampleRate() const { return m_sampleRate; }

    // The first frameSize values of `samples` (no copy when they are `frame()` itself); fewer
    // values give kNoPitch.
    YinResult detect(std::span<const double> samples);

    // Sample i is the signed 16-bit little-endian value at byte 2i, / 32768. Fewer than
    // 2 x frameSize bytes give kNoPitch (and leave `frame()` as it was); bytes past them are
    // ignored. Otherwise `frame()` holds the decoded samples afterwards.
    YinResult detectPcm16(QByteArrayView bytes);

    // The analysis frame, frameSize values, reused for every frame: a caller may fill it and
    // then call `run`, which saves a copy.
    std::span<double> frame() { return {m_frame.data(), static_cast<std::size_t>(m_frameSize)}; }

    // The YIN steps on the current contents of `frame()`.
    YinResult run();

    // The kernels this processor runs, `portable` first. For the tests and the benchmark, which
    // hold every kernel to the same bits: `useKernel` throws std::invalid_argument for any other.
    static std::vector<YinKernel> supportedKernels();
    void useKernel(YinKernel kernel);
    YinKernel kernel() const { return m_kernel; }

    // The most lags that the difference function computes together (across the lanes of its
    // registers); the frame is padded by twice as many samples.
    static constexpr int kMaxLagBlock = 64;

private:
    int m_frameSize;
    double m_sampleRate;
    int m_window; // W
    // d'(tau) for tau < W, filled lag block by lag block, and only as far as the choice reads.
    std::vector<double> m_diff;
    // frameSize samples, then 2 x kMaxLagBlock zeros that let the last lag block read past the
    // frame.
    std::vector<double> m_frame;
    // Prefix sums of the squared samples, for the exact form that 16-bit frames take.
    std::vector<double> m_energy;
    YinKernel m_kernel;
};

// The live acceptance rule of the practice engine and the microphone test: a frame is voiced
// when it is pitched, its confidence is above 0.85 and 60 < hz < 1200. Answers the voiced
// frame's fractional MIDI pitch 12 x log2(hz / 440) + 69, or none.
std::optional<double> liveVoicedMidi(const YinResult& result);

} // namespace kiv
