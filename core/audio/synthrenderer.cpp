#include "core/audio/synthrenderer.h"

#include "core/audio/poolwork.h"
#include "core/audio/sineblock.h"
#include "core/audio/wavformat.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace kiv::SynthRenderer {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kRate = kSampleRate;
constexpr double kAttackSec = 0.008;
constexpr double kReleaseSec = 0.05;
constexpr double kVibratoAngularRate = kTwoPi * 5.5; // 5.5 Hz
constexpr double kVibratoDivisor = 30;               // 2^(sin / 30): 1/30 octave, +-40 cents
constexpr double kOutputGain = 0.35;
constexpr double kDetunedNormalisation = 1.5;
constexpr double kDetunedAmplitude = 0.5;
constexpr double kPeakCeiling = 0.9;

// A note that starts before 0 keeps its envelope and vibrato time from its real start, but its
// oscillators are wound on from at most this many samples (10 s) before 0: the phase of a sine
// that started long before is not audible, and this bounds the work of an absurd start.
constexpr std::int64_t kMaxPreRollSamples = 10 * kSampleRate;

// Notes are rendered in parallel in batches whose scratch stays within this many samples
// (2 MiB of doubles, cache-sized); a longer note is a batch of its own.
constexpr std::int64_t kBatchScratchSamples = std::int64_t(1) << 18;

// Samples per block of the inner loop: the phases of a block for all oscillators stay in L1.
constexpr int kBlock = 64;

// One oscillator of the bank. The order of a recipe's oscillators is the order of the sum:
// for each harmonic, its main oscillator, then its detuned one.
struct Oscillator {
    double harmonic;  // k: the oscillator sounds at k times the note's frequency
    double amplitude; // its weight in the sum; 0.5 x the harmonic's for the detuned bank
    bool detuned;     // its phase step is the detune ratio times the main one
};

// The largest bank: 8 harmonics, each with a detuned twin.
constexpr int kMaxOscillators = 16;

struct Recipe {
    std::vector<Oscillator> oscillators;
    double gain;        // 0.35 / (A x h), A the sum of the harmonic amplitudes
    double decay;       // per second
    double detuneRatio; // g = 2^(detuneCents / 1200)
};

Recipe recipeOf(GuideInstrument instrument) {
    const GuideTimbre& timbre = guideTimbre(instrument);
    const bool detuned = timbre.detuneCents > 0;
    double sum = 0;
    for (double a : timbre.harmonics)
        sum += a;
    Recipe recipe;
    recipe.gain = kOutputGain / (sum * (detuned ? kDetunedNormalisation : 1.0));
    recipe.decay = timbre.decay;
    recipe.detuneRatio = detuned ? std::pow(2.0, timbre.detuneCents / 1200) : 1.0;
    // A silent harmonic adds an exact zero to the sum, so leaving it out changes nothing.
    for (size_t k = 0; k < timbre.harmonics.size(); ++k) {
        const double a = timbre.harmonics[k];
        if (a == 0)
            continue;
        recipe.oscillators.push_back({double(k + 1), a, false});
        if (detuned)
            recipe.oscillators.push_back({double(k + 1), kDetunedAmplitude * a, true});
    }
    Q_ASSERT(recipe.oscillators.size() <= size_t(kMaxOscillators));
    return recipe;
}

double envelope(double t, double durationSec, double decay) {
    double e = t < kAttackSec ? t / kAttackSec : decay > 0 ? std::exp(-decay * (t - kAttackSec)) : 1.0;
    if (t > durationSec - kReleaseSec)
        e *= std::clamp((durationSec - t) / kReleaseSec, 0.0, 1.0);
    return e;
}

// The sample at `seconds`, floor(seconds x 44100), held far inside int64 for any finite input.
std::int64_t sampleFloor(double seconds) {
    constexpr double kLimit = 4.0e18;
    return static_cast<std::int64_t>(std::clamp(std::floor(seconds * kRate), -kLimit, kLimit));
}

// Where one sounding note writes: samples [first, stop) of the guide, counted from its first
// sample s0, into `scratch` at `offset`.
struct NoteSpan {
    const NoteEvent* note; // scaled by the speed
    std::int64_t s0;
    std::int64_t first;
    std::int64_t stop;
    std::int64_t offset;
};

// Fills out[0 .. stop - first) with the note's contribution (gain x envelope x oscillator sum) to
// samples [first, stop). The arithmetic is that of the plain render, sample by sample in double.
void renderNote(const Recipe& recipe, const NoteSpan& span, double* out) {
    const NoteEvent& note = *span.note;
    const double f = 440 * std::pow(2.0, (note.midi - 69) / 12.0 + note.cents / 1200);
    const double duration = note.end - note.start;
    const int count = static_cast<int>(recipe.oscillators.size());

    double phase[kMaxOscillators] = {};
    double step[kMaxOscillators] = {};
    auto setSteps = [&](double ft) {
        for (int o = 0; o < count; ++o) {
            const Oscillator& osc = recipe.oscillators[size_t(o)];
            const double main = kTwoPi * osc.harmonic * ft / kRate;
            step[o] = osc.detuned ? recipe.detuneRatio * main : main;
        }
    };
    auto vibratoFrequency = [&](std::int64_t j) {
        const double t = double(j - span.s0) / kRate;
        return f * std::pow(2.0, std::sin(kVibratoAngularRate * t) / kVibratoDivisor);
    };
    if (!note.vibrato)
        setSteps(f);

    for (std::int64_t j = std::max(span.s0, span.first - kMaxPreRollSamples); j < span.first; ++j) {
        if (note.vibrato)
            setSteps(vibratoFrequency(j));
        for (int o = 0; o < count; ++o)
            phase[o] += step[o];
    }

    double phases[kBlock * kMaxOscillators];
    double sines[kBlock * kMaxOscillators];
    double env[kBlock];
    for (std::int64_t j0 = span.first; j0 < span.stop; j0 += kBlock) {
        const int n = static_cast<int>(std::min<std::int64_t>(kBlock, span.stop - j0));
        for (int i = 0; i < n; ++i) {
            const std::int64_t j = j0 + i;
            env[i] = envelope(double(j - span.s0) / kRate, duration, recipe.decay);
            if (note.vibrato)
                setSteps(vibratoFrequency(j));
            for (int o = 0; o < count; ++o) {
                phase[o] += step[o];
                phases[i * count + o] = phase[o];
            }
        }
        sineBlock(std::span(phases, size_t(n * count)), sines);
        for (int i = 0; i < n; ++i) {
            double v = 0;
            for (int o = 0; o < count; ++o)
                v += recipe.oscillators[size_t(o)].amplitude * sines[i * count + o];
            out[j0 - span.first + i] = recipe.gain * env[i] * v;
        }
    }
}

// The sample as a 16-bit value: clamped to [-1, 1], x 32767, rounded halves away from zero; NaN
// gives 0. Written out rather than through std::round, which is a library call per sample on
// plain x86-64; every step here is exact, so the result is the same.
qint16 encodeSample(double x) {
    const double clamped = x >= -1.0 ? (x <= 1.0 ? x : 1.0) : (x < -1.0 ? -1.0 : 0.0);
    const double v = clamped * 32767;
    const int whole = static_cast<int>(v); // towards zero
    const double fraction = v - whole;
    return static_cast<qint16>(whole + (fraction >= 0.5) - (fraction <= -0.5));
}

// Runs fn(begin, end) on [from, to) cut into stripes, in parallel. For work on disjoint samples,
// where the order between stripes cannot change a result.
constexpr std::int64_t kStripeSamples = 1 << 16; // about 1.5 s

template <typename Fn> void forEachStripe(std::int64_t from, std::int64_t to, Fn fn) {
    std::vector<std::pair<std::int64_t, std::int64_t>> stripes;
    for (std::int64_t b = from; b < to; b += kStripeSamples)
        stripes.emplace_back(b, std::min(b + kStripeSamples, to));
    blockingMapLendingThread(
        stripes, [&fn](const std::pair<std::int64_t, std::int64_t>& s) { fn(s.first, s.second); });
}

// A mono 44100 Hz WAV file of `dataBytes` sample bytes: the header written, the data left for the
// caller to fill.
QByteArray wavWithRoomFor(std::int64_t dataBytes) {
    if (dataBytes > kWavMaxDataBytes)
        throw wavTooLongError();
    QByteArray wav(static_cast<qsizetype>(kWavHeaderBytes + dataBytes), Qt::Uninitialized);
    const auto header = pcm16WavHeader(1, kSampleRate, dataBytes);
    std::memcpy(wav.data(), header.data(), kWavHeaderBytes);
    return wav;
}

// Batches of consecutive spans whose scratch stays within kBatchScratchSamples, each given its
// offset into the scratch; returns the largest batch's size.
std::int64_t planBatches(std::vector<NoteSpan>& spans, std::vector<std::pair<size_t, size_t>>& batches) {
    std::int64_t largest = 0;
    for (size_t begin = 0; begin < spans.size();) {
        size_t end = begin;
        std::int64_t samples = 0;
        while (end < spans.size() &&
               (end == begin || samples + (spans[end].stop - spans[end].first) <= kBatchScratchSamples)) {
            spans[end].offset = samples;
            samples += spans[end].stop - spans[end].first;
            ++end;
        }
        batches.emplace_back(begin, end);
        largest = std::max(largest, samples);
        begin = end;
    }
    return largest;
}

} // namespace

std::int64_t guideLength(std::span<const NoteEvent> notes, double speed, double tailSec) {
    if (notes.empty())
        return 0;
    double maxEnd = 0;
    for (const NoteEvent& note : notes)
        maxEnd = std::max(maxEnd, note.end / speed);
    // A length that is not finite fails here too.
    const double length = std::ceil((maxEnd + tailSec) * kRate);
    if (!(length <= double(kWavMaxDataBytes / 2)))
        throw wavTooLongError();
    return static_cast<std::int64_t>(std::max(length, 0.0));
}

SampleRange noteSamples(const NoteEvent& note, double speed, std::int64_t length) {
    const double start = note.start / speed;
    const double end = note.end / speed;
    if (note.silent || !std::isfinite(start) || !std::isfinite(end))
        return {};
    const std::int64_t first = std::max<std::int64_t>(sampleFloor(start), 0);
    const std::int64_t stop = std::min(sampleFloor(end), length);
    return first < stop ? SampleRange{first, stop} : SampleRange{};
}

void mixNotes(std::span<const NoteEvent> notes, GuideInstrument instrument, double speed, std::int64_t length,
              std::int64_t from, std::int64_t to, float* sum) {
    // The notes that sound within the range, scaled by the speed; the spans point into `scaled`,
    // which is complete before the first of them is made.
    std::vector<NoteEvent> scaled;
    std::vector<SampleRange> ranges;
    for (const NoteEvent& note : notes) {
        const SampleRange range = noteSamples(note, speed, length);
        if (range.first < range.stop && range.first < to && range.stop > from) {
            scaled.push_back(note.scaled(speed));
            ranges.push_back(range);
        }
    }
    std::vector<NoteSpan> spans;
    for (size_t i = 0; i < scaled.size(); ++i)
        spans.push_back({&scaled[i], sampleFloor(scaled[i].start), ranges[i].first, ranges[i].stop, 0});
    std::vector<std::pair<size_t, size_t>> batches;
    const std::int64_t scratchSize = planBatches(spans, batches);
    const std::unique_ptr<double[]> scratch(new double[size_t(std::max<std::int64_t>(scratchSize, 1))]);

    const Recipe recipe = recipeOf(instrument);
    for (const auto& [begin, end] : batches) {
        const std::span<const NoteSpan> batch(spans.data() + begin, end - begin);
        blockingMapLendingThread(
            batch, [&](const NoteSpan& span) { renderNote(recipe, span, scratch.get() + span.offset); });
        std::int64_t lo = to, hi = from;
        for (const NoteSpan& span : batch) {
            lo = std::min(lo, std::max(span.first, from));
            hi = std::max(hi, std::min(span.stop, to));
        }
        // Each sample takes the batch's notes in list order, so that its float sum rounds exactly as
        // one note after another would.
        forEachStripe(lo, hi, [&](std::int64_t b, std::int64_t e) {
            for (const NoteSpan& span : batch) {
                const std::int64_t first = std::max(b, span.first), stop = std::min(e, span.stop);
                const double* in = scratch.get() + span.offset + (first - span.first);
                for (std::int64_t j = first; j < stop; ++j)
                    sum[size_t(j - from)] += *in++;
            }
        });
    }
}

QByteArray encodeGuide(std::span<const float> sum) {
    const auto n = static_cast<std::int64_t>(sum.size());
    std::vector<float> stripePeaks(size_t(n / kStripeSamples) + 1, 0.0f);
    forEachStripe(0, n, [&](std::int64_t b, std::int64_t e) {
        float peak = 0;
        for (std::int64_t j = b; j < e; ++j)
            peak = std::max(peak, std::abs(sum[size_t(j)]));
        stripePeaks[size_t(b / kStripeSamples)] = peak;
    });
    const float peak = *std::max_element(stripePeaks.begin(), stripePeaks.end());
    const bool limit = peak > kPeakCeiling;
    const double scale = limit ? kPeakCeiling / peak : 1.0;

    QByteArray wav = wavWithRoomFor(2 * n);
    char* data = wav.data() + kWavHeaderBytes;
    forEachStripe(0, n, [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t j = b; j < e; ++j) {
            // The limited sample is a float again before it is encoded, as the buffer would hold it.
            const float x = limit ? float(sum[size_t(j)] * scale) : sum[size_t(j)];
            qToLittleEndian(encodeSample(x), data + 2 * j);
        }
    });
    return wav;
}

QByteArray renderWav(std::span<const NoteEvent> notes, GuideInstrument instrument, double speed,
                     double tailSec) {
    if (notes.empty())
        return wavWithRoomFor(0);
    // Checked before anything is allocated.
    const std::int64_t n = guideLength(notes, speed, tailSec);
    // calloc: a large block comes zeroed from the system, without a pass over it here.
    const std::unique_ptr<float[], decltype(&std::free)> buffer(
        static_cast<float*>(std::calloc(std::max<size_t>(size_t(n), 1), sizeof(float))), &std::free);
    if (!buffer)
        throw std::bad_alloc();
    mixNotes(notes, instrument, speed, n, 0, n, buffer.get());
    return encodeGuide(std::span<const float>(buffer.get(), size_t(n)));
}

QByteArray wrapPcm16(QByteArrayView pcm) {
    const std::int64_t dataBytes = pcm.size() & ~qsizetype(1);
    QByteArray wav = wavWithRoomFor(dataBytes);
    std::memcpy(wav.data() + kWavHeaderBytes, pcm.data(), static_cast<size_t>(dataBytes));
    return wav;
}

} // namespace kiv::SynthRenderer
