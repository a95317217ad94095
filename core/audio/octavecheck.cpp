/*
 * Tracks the pitch of a whole mono recording and compares it with drawn notes by whole octaves.
 * `analyse` divides the analysis frames into stripes; each stripe decimates its own span and runs
 * its own YinDetector in the pool. The stripes' kept frames are then joined in order into an
 * immutable PitchTrack. `compare` walks the notes and takes the median of each note's confident
 * frames in its middle part, found by binary search on the track's times. It bins that median by
 * octave offset and turns the counts into an OctaveVerdict; the search relies on the ascending
 * times that the in-order join gives.
 */
#include "core/audio/octavecheck.h"

#include "core/audio/poolwork.h"
#include "core/audio/yindetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kiv {

namespace {

constexpr double kTargetRate = 22050; // Hz the decimation aims at
constexpr int kMaxDecimation = 8;
constexpr int kAnalysisFrame = 1024; // samples per analysis frame: 46 ms at 22050 Hz
constexpr int kAnalysisHop = 512;    // 23 ms at 22050 Hz
constexpr double kMinRms = 0.003;
constexpr double kMinHz = 60;
constexpr double kMaxHz = 1200;

// A stripe of this many frames (about 6 s at 22050 Hz) is one piece of work for the pool: large
// enough that a detector per stripe costs nothing, small enough to spread a song over the cores.
constexpr std::int64_t kStripeFrames = 256;

// The note's middle part: its start and its end are where the voice glides into and out of it.
constexpr double kMiddleFrom = 0.2;
// Taken off the note's end, as kMiddleFrom is taken off its start.
constexpr double kMiddleTo = 0.1;
constexpr double kConfidentAbove = 0.85;
constexpr int kMinValues = 2;
constexpr int kMaxOffset = 2;          // octaves
constexpr double kWithinSemitones = 1; // of the offset's whole octaves
constexpr int kMinNeeded = 12;
// needed = ceil(0.15 n), in integers: (15 n + 99) / 100.
constexpr std::int64_t kNeededPercent = 15;
constexpr double kMatchShare = 0.5;
constexpr double kShiftShare = 0.6;
constexpr int kShiftOverMatch = 3;

// The frames of one stripe, kept in order.
struct Stripe {
    std::int64_t firstFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<double> times;
    std::vector<float> midi;
    std::vector<float> confidence;
};

// The stripe's frames of `mono` decimated by `d`: each stripe makes the block means it reads (those
// of the 512 samples that two stripes share are made twice, to the same bits), so that no serial
// pass over the whole signal comes first and no decimated copy of a whole song is held.
void analyseStripe(const float* mono, int d, double rate, Stripe& stripe) {
    // The decimated index of the stripe's first sample, and how many decimated samples its frames
    // span: a full stripe of 256 frames needs 255 x 512 + 1024 = 131584, so the next stripe, which
    // starts at 131072, shares the last 512.
    const std::int64_t first = stripe.firstFrame * kAnalysisHop;
    const std::int64_t count = (stripe.endFrame - stripe.firstFrame - 1) * kAnalysisHop + kAnalysisFrame;
    std::vector<float> decimated;
    const float* x = mono + first;
    // At D = 1 the frames read `mono` directly; otherwise decimated sample i is the mean of D
    // input samples from (first + i) x D, summed in double, so every stripe makes a shared sample
    // with the same bits.
    if (d > 1) {
        decimated.resize(std::size_t(count));
        const float* in = mono + first * d;
        for (std::int64_t i = 0; i < count; ++i, in += d) {
            double sum = 0;
            for (int j = 0; j < d; ++j)
                sum += in[j];
            decimated[std::size_t(i)] = float(sum / d);
        }
        x = decimated.data();
    }

    // One detector per stripe, because its frame buffer is filled and run one frame at a time.
    YinDetector detector(kAnalysisFrame, rate);
    double* frame = detector.frame().data();
    for (std::int64_t f = stripe.firstFrame; f < stripe.endFrame; ++f) {
        const std::int64_t offset = f * kAnalysisHop;
        const float* in = x + (offset - first);
        double energy = 0;
        for (int i = 0; i < kAnalysisFrame; ++i) {
            const double v = in[i];
            frame[i] = v;
            energy += v * v;
        }
        // A skipped or rejected frame leaves nothing, so the track has gaps where the voice is
        // quiet or unpitched.
        if (std::sqrt(energy / kAnalysisFrame) < kMinRms)
            continue;
        const YinResult result = detector.run();
        // The negated comparisons also reject a NaN frequency.
        if (!result.pitched || !(result.hz > kMinHz) || !(result.hz < kMaxHz))
            continue;
        // The time is the frame's centre, its offset plus half of 1024: frame 0 at 22050 Hz lies
        // at 512 / 22050 ≈ 0.0232 s. 440 Hz gives MIDI 69, 220 Hz gives 57.
        stripe.times.push_back(double(offset + kAnalysisHop) / rate);
        stripe.midi.push_back(float(12 * std::log2(result.hz / 440) + 69));
        stripe.confidence.push_back(float(result.confidence));
    }
}

} // namespace

PitchTrack::PitchTrack(std::vector<double> times, std::vector<float> midi, std::vector<float> confidence) {
    if (times.size() != midi.size() || times.size() != confidence.size())
        throw std::invalid_argument("PitchTrack: arrays of different lengths");
    m_data = std::make_shared<const Data>(Data{std::move(times), std::move(midi), std::move(confidence)});
}

bool PitchTrack::operator==(const PitchTrack& other) const {
    // Compares raw bytes, so NaNs with equal bits match while 0 and -0 differ; the empty check
    // keeps memcmp away from the null data of a default track's spans.
    const auto sameBits = [](auto a, auto b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
    };
    return sameBits(times(), other.times()) && sameBits(midi(), other.midi()) &&
           sameBits(confidence(), other.confidence());
}

int OctaveVerdict::count(int offset) const {
    // Reads without inserting: an offset that never occurred counts 0.
    const auto found = counts.find(offset);
    return found == counts.end() ? 0 : found->second;
}

int OctaveVerdict::classified() const {
    int sum = 0;
    for (const auto& [offset, n] : counts)
        sum += n;
    return sum;
}

namespace OctaveCheck {

int decimationFactor(int sampleRate) {
    // 44100 and 48000 Hz give 2, 96000 gives 4 (from 4.35); 8000 rounds to 0 and is raised to 1,
    // 192000 rounds to 9 and is capped at 8.
    return std::clamp(int(std::lround(sampleRate / kTargetRate)), 1, kMaxDecimation);
}

double analysisRate(int sampleRate) {
    return double(sampleRate) / decimationFactor(sampleRate);
}

PitchTrack analyse(std::span<const float> mono, int sampleRate) {
    const int d = decimationFactor(sampleRate);
    const double rate = analysisRate(sampleRate);

    // The last mono.size() % D samples are dropped. Example: 10 s at 44100 Hz is 220500 decimated
    // samples, giving (220500 - 1024) / 512 + 1 = 429 frames in the stripes 0-256 and 256-429.
    const std::int64_t samples = std::int64_t(mono.size()) / d; // after decimation
    const std::int64_t frames = samples < kAnalysisFrame ? 0 : (samples - kAnalysisFrame) / kAnalysisHop + 1;
    std::vector<Stripe> stripes;
    for (std::int64_t f = 0; f < frames; f += kStripeFrames)
        stripes.push_back({f, std::min(f + kStripeFrames, frames), {}, {}, {}});
    const float* data = mono.data();
    // Each stripe writes only its own vectors, so the stripes share no state beyond the read-only
    // input.
    blockingMapLendingThread(stripes,
                             [data, d, rate](Stripe& stripe) { analyseStripe(data, d, rate, stripe); });

    // Counting first lets each joined array allocate once; joining in stripe order keeps the times
    // ascending, which `compare` needs.
    std::size_t kept = 0;
    for (const Stripe& stripe : stripes)
        kept += stripe.times.size();
    std::vector<double> times;
    std::vector<float> midi, confidence;
    times.reserve(kept);
    midi.reserve(kept);
    confidence.reserve(kept);
    for (const Stripe& stripe : stripes) {
        times.insert(times.end(), stripe.times.begin(), stripe.times.end());
        midi.insert(midi.end(), stripe.midi.begin(), stripe.midi.end());
        confidence.insert(confidence.end(), stripe.confidence.begin(), stripe.confidence.end());
    }
    return PitchTrack(std::move(times), std::move(midi), std::move(confidence));
}

OctaveVerdict compare(const PitchTrack& track, std::span<const NoteEvent> notes) {
    OctaveVerdict verdict;
    verdict.totalNotes = int(notes.size());
    const std::span<const double> times = track.times();
    const std::span<const float> midi = track.midi();
    const std::span<const float> confidence = track.confidence();
    std::vector<float> values;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NoteEvent& note = notes[i];
        const double dur = note.end - note.start;
        // Rejects zero, negative and NaN lengths.
        if (!(dur > 0))
            continue;
        // For a note from 1.0 to 2.0 s the window is [1.2, 1.9); lower_bound finds its first frame
        // in the ascending times.
        const double from = note.start + kMiddleFrom * dur;
        const double to = note.end - kMiddleTo * dur;
        values.clear();
        for (auto t = std::lower_bound(times.begin(), times.end(), from); t != times.end() && *t < to; ++t) {
            const std::size_t f = std::size_t(t - times.begin());
            if (confidence[f] > kConfidentAbove)
                values.push_back(midi[f]);
        }
        // A note with fewer than two confident frames is neither analysed nor counted at any
        // offset.
        if (values.size() < std::size_t(kMinValues))
            continue;
        ++verdict.analysed;
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        // Example: the sorted values 57.1, 57.3, 57.6, 58.0 give a median of 57.45; against note
        // 69 the diff is -11.55, so k = round(-0.9625) = -1. The rest of 0.45 is within a
        // semitone, so the note counts at -1 and is listed as mismatched.
        const double median = values.size() % 2 == 1 ? double(values[half])
                                                     : (double(values[half - 1]) + double(values[half])) / 2;
        const double diff = median - note.midi;
        const double k = std::round(diff / 12); // halves away from zero
        // A diff of 6 rounds to k = 1 but leaves -6, so the note is dropped; the negated test also
        // drops NaN.
        if (std::abs(k) > kMaxOffset || !(std::abs(diff - 12 * k) <= kWithinSemitones))
            continue;
        const int offset = int(k);
        // `mismatched` stays ascending because the notes are visited in index order.
        ++verdict.counts[offset];
        if (offset != 0)
            verdict.mismatched.push_back(int(i));
    }

    const std::int64_t n = std::int64_t(notes.size());
    // This is ceil(0.15 n) in integers, at least 12: 100 notes need 15, 40 need 12, and an empty
    // list still needs 12, so it gives notEnoughData.
    verdict.needed = int(std::max<std::int64_t>((kNeededPercent * n + 99) / 100, kMinNeeded));
    const int classified = verdict.classified();
    if (classified < verdict.needed) {
        verdict.kind = OctaveVerdictKind::notEnoughData;
        return verdict;
    }
    // The strict > keeps the earlier offset on a tie, in the order 0, -1, 1, -2, 2. Past the check
    // above, classified is at least 12, so best ends above 0 and the share's divisor is nonzero.
    int winner = 0, best = -1;
    for (const int offset : {0, -1, 1, -2, 2}) {
        if (verdict.count(offset) > best) {
            winner = offset;
            best = verdict.count(offset);
        }
    }
    const double share = double(best) / classified;
    if (winner == 0 && share >= kMatchShare) {
        verdict.kind = OctaveVerdictKind::match;
    } else if (winner != 0 && share >= kShiftShare && best >= kShiftOverMatch * verdict.count(0)) {
        verdict.kind = OctaveVerdictKind::shift;
        verdict.shiftSemitones = 12 * winner;
    } else {
        verdict.kind = OctaveVerdictKind::mixed;
    }
    return verdict;
}

} // namespace OctaveCheck

} // namespace kiv
