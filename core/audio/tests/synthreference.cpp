/*
 * Renders note events to a mono 16-bit 44.1 kHz WAV in memory by plain additive synthesis. Each
 * note gets the harmonic series of the chosen timbre, an attack ramp, an optional exponential
 * decay, a release fade, optional vibrato and an optional detuned second bank. The notes are
 * summed into one buffer, scaled down if the peak passes 0.9, and wrapped in a RIFF header.
 */
#include "synthreference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kiv::testing {

namespace {

// Writes little-endian, lowest byte first.
void appendU32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

void appendU16(QByteArray& out, std::uint16_t v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// Writes a 44-byte header: PCM format 1, one channel, 44100 Hz, and 88200 bytes per second (44100
// × 2). Block align is 2 and samples are 16 bits. The RIFF size 36 + d counts everything after
// that field.
QByteArray wrapWav(const std::vector<float>& samples) {
    const auto d = std::uint32_t(samples.size() * 2);
    QByteArray out;
    out.append("RIFF");
    appendU32(out, 36 + d);
    out.append("WAVE");
    out.append("fmt ");
    appendU32(out, 16);
    appendU16(out, 1);
    appendU16(out, 1);
    appendU32(out, 44100);
    appendU32(out, 88200);
    appendU16(out, 2);
    appendU16(out, 16);
    out.append("data");
    appendU32(out, d);
    for (float x : samples) {
        // Clamped to ±1, scaled by 32767 and rounded, so -1 maps to -32767.
        const double v = std::round(std::clamp(double(x), -1.0, 1.0) * 32767);
        appendU16(out, std::uint16_t(std::int16_t(v)));
    }
    return out;
}

} // namespace

QByteArray referenceRenderWav(const std::vector<NoteEvent>& notes, GuideInstrument instrument, double speed,
                              double tailSec) {
    const double twoPi = 2 * std::numbers::pi;
    if (notes.empty())
        return wrapWav({});

    std::vector<NoteEvent> scaled;
    for (const NoteEvent& note : notes)
        scaled.push_back(note.scaled(speed));
    double maxEnd = 0;
    for (const NoteEvent& note : scaled)
        maxEnd = std::max(maxEnd, note.end);
    // Long enough for the latest note end after scaling by speed, plus the tail.
    const auto n = std::int64_t(std::ceil((maxEnd + tailSec) * 44100));
    std::vector<float> buffer(size_t(n), 0.0f);

    // The timbre table written out again, so that a slip in either copy shows.
    const struct {
        std::vector<double> harmonics;
        double decay;
        double detuneCents;
    } timbres[] = {
        {{1.0}, 0, 0},
        {{1.0, 0.5, 0.3, 0.18, 0.1, 0.05}, 3.5, 0},
        {{1.0, 0.6, 0.28, 0.14, 0.06}, 2.2, 7},
        {{1.0, 0.45, 0.3, 0.16, 0.1}, 0, 0},
        {{1.0, 0.7, 0.55, 0.4, 0, 0.25, 0, 0.18}, 0, 4},
    };
    // Indexed by the instrument's underlying value, so this table's order decides each
    // instrument's sound.
    const auto& timbre = timbres[int(instrument)];
    const std::vector<double>& harmonics = timbre.harmonics;
    // a is the sum of the harmonic amplitudes, and h is 1.5 when the half-strength detuned bank is
    // added. Dividing by a·h keeps each note's sum within 0.35 times its envelope.
    double a = 0;
    for (double amplitude : harmonics)
        a += amplitude;
    const bool detuned = timbre.detuneCents > 0;
    // g is the detune ratio: 7 cents gives 2^(7/1200), about 1.004.
    const double g = detuned ? std::pow(2.0, timbre.detuneCents / 1200) : 0;
    const double h = detuned ? 1.5 : 1;

    for (const NoteEvent& note : scaled) {
        if (note.silent)
            continue;
        const double f = 440 * std::pow(2.0, (note.midi - 69) / 12.0 + note.cents / 1200);
        const auto s0 = std::int64_t(std::floor(note.start * 44100));
        const auto s1 = std::int64_t(std::floor(note.end * 44100));
        double phase[8] = {};  // one per harmonic; no timbre has more than 8
        double phase2[8] = {}; // the detuned bank
        for (std::int64_t j = s0; j < std::min(s1, n); ++j) {
            const double t = double(j - s0) / 44100;
            double e;
            // A linear rise over 8 ms, then exponential decay at `decay` per second, or flat when
            // decay is 0.
            if (t < 0.008)
                e = t / 0.008;
            else
                e = timbre.decay > 0 ? std::exp(-timbre.decay * (t - 0.008)) : 1;
            // A linear fade over the note's last 50 ms, clamped so it never goes negative or above
            // 1.
            if (t > (note.end - note.start) - 0.05)
                e *= std::clamp((note.end - note.start - t) / 0.05, 0.0, 1.0);
            double ft = f;
            if (note.vibrato)
                ft = f * std::pow(2.0, std::sin(twoPi * 5.5 * t) / 30);
            double v = 0;
            for (size_t k = 0; k < harmonics.size(); ++k) {
                // Phase is accumulated sample by sample, so a frequency changing under vibrato
                // never makes the phase jump.
                const double step = twoPi * double(k + 1) * ft / 44100;
                phase[k] += step;
                v += harmonics[k] * std::sin(phase[k]);
                if (detuned) {
                    phase2[k] += g * step;
                    v += 0.5 * harmonics[k] * std::sin(phase2[k]);
                }
            }
            // A note that starts before 0 s sounds from 0 s on.
            if (j >= 0)
                buffer[size_t(j)] += 0.35 / (a * h) * e * v;
        }
    }

    double peak = 0;
    for (float x : buffer)
        peak = std::max(peak, double(std::abs(x)));
    // This only attenuates: a mix peaking at or below 0.9 is left as it is.
    if (peak > 0.9)
        for (float& x : buffer)
            x *= 0.9 / peak;
    return wrapWav(buffer);
}

} // namespace kiv::testing
