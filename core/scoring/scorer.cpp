#include "scorer.h"

#include "core/music/notenames.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// The binary search starts this little before the radius, so that a sample whose distance
// rounds to exactly the radius is still looked at.
constexpr double kSearchSlackSec = 1e-9;

bool earlier(const PitchSample& a, const PitchSample& b) { return a.time < b.time; }

} // namespace

ScoreResult Scorer::score(std::span<const NoteEvent> notes, std::span<const PitchSample> samples,
                          const Difficulty& difficulty, bool octaveFree, std::optional<double> toSec,
                          double fromSec, double offsetSec) {
    ScoreResult result;
    if (notes.empty()) return result;
    if (difficulty.ignoresOctave) octaveFree = true;
    const double to = toSec.value_or(std::numeric_limits<double>::infinity());
    const std::vector<PitchSample> sorted = sortedByTime(samples);

    double sum = 0;
    for (const NoteEvent& note : notes) {
        if (note.notSung) continue;
        const std::optional<double> fraction =
            holdFraction(note, sorted, difficulty, octaveFree, fromSec, offsetSec, to);
        if (!fraction) continue;
        ++result.judged;
        sum += *fraction;
        if (*fraction >= difficulty.holdFractionNeeded) ++result.hits;
    }
    if (result.judged > 0) {
        result.hitFraction = double(result.hits) / result.judged;
        result.toneFraction = sum / result.judged;
    }
    return result;
}

std::optional<double> Scorer::holdFraction(const NoteEvent& note, std::span<const PitchSample> sortedSamples,
                                           const Difficulty& difficulty, bool octaveFree, double fromSec,
                                           double offsetSec, double toSec) {
    const double radius = std::max(difficulty.radiusSec, kCheckStepSec);
    const double a = std::max(fromSec, note.start + offsetSec);
    const double b = std::min(toSec, note.end + offsetSec);
    // Written so that a NaN bound also leaves the note unjudged instead of dividing by no points.
    if (!(b - a >= kMinSpanSec)) return std::nullopt;

    const double tolerance = difficulty.toleranceCents / 100;
    int points = 0;
    int inTune = 0;
    // Repeated addition, not a + i x step: the count of points (nine on a 0.2 s span) is part of
    // the result.
    for (double t = a; t < b; t += kCheckStepSec) {
        ++points;
        const std::optional<double> sung = nearestMidi(sortedSamples, t, radius);
        if (sung && semitoneDistance(octaveFree, *sung, note.midi) <= tolerance) ++inTune;
    }
    return double(inTune) / points;
}

std::vector<PitchSample> Scorer::sortedByTime(std::span<const PitchSample> samples) {
    std::vector<PitchSample> sorted(samples.begin(), samples.end());
    std::stable_sort(sorted.begin(), sorted.end(), earlier);
    return sorted;
}

std::optional<double> Scorer::nearestMidi(std::span<const PitchSample> sortedSamples, double t,
                                          double radius) {
    const double from = t - radius - kSearchSlackSec;
    auto it = std::partition_point(sortedSamples.begin(), sortedSamples.end(),
                                   [from](const PitchSample& s) { return s.time < from; });
    double best = radius;
    const PitchSample* found = nullptr;
    for (; it != sortedSamples.end(); ++it) {
        const double distance = std::fabs(it->time - t);
        if (distance <= best) {
            // "<=" hands a tie to the later sample.
            best = distance;
            found = &*it;
        } else if (it->time - t > radius) {
            break;
        }
    }
    if (!found) return std::nullopt;
    return found->midi;
}

} // namespace kiv
