/*
 * Turns mono audio into a pitch track step by step. It averages blocks of d samples, cuts
 * 1024-sample frames every 512 samples, skips quiet frames, and runs referenceYin on each. Pitched
 * frames between 60 and 1200 Hz are kept as MIDI with their confidence.
 */
#include "core/audio/tests/octavereference.h"

#include "core/audio/tests/yinreference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kiv::testing {

PitchTrack referenceAnalyse(std::span<const float> mono, int sampleRate) {
    // d is the input rate over 22050, rounded and clamped to 1..8: 44100 and 48000 give 2, and
    // 22050 gives 1.
    const int d = std::clamp(int(std::lround(sampleRate / 22050.0)), 1, 8);
    const double rate = double(sampleRate) / d;
    std::vector<float> x;
    for (std::size_t i = 0; i < mono.size() / std::size_t(d); ++i) {
        double sum = 0;
        for (int j = 0; j < d; ++j)
            sum += mono[i * std::size_t(d) + std::size_t(j)];
        x.push_back(float(sum / d));
    }

    std::vector<double> times;
    std::vector<float> midi, confidence;
    std::vector<double> frame(1024);
    for (std::size_t offset = 0; offset + 1024 <= x.size(); offset += 512) {
        double energy = 0;
        for (std::size_t i = 0; i < 1024; ++i) {
            frame[i] = x[offset + i];
            energy += frame[i] * frame[i];
        }
        // An RMS below 0.003 counts as silence and leaves no entry in the track.
        if (std::sqrt(energy / 1024) < 0.003)
            continue;
        const YinResult result = referenceYin(frame, rate);
        if (!result.pitched || !(result.hz > 60 && result.hz < 1200))
            continue;
        // Each frame is stamped with its centre, offset + 512, in seconds at the reduced rate.
        times.push_back(double(offset + 512) / rate);
        midi.push_back(float(12 * std::log2(result.hz / 440) + 69));
        confidence.push_back(float(result.confidence));
    }
    return PitchTrack(std::move(times), std::move(midi), std::move(confidence));
}

} // namespace kiv::testing
