#include "scorer.h"

#include "core/music/notenames.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kiv {

namespace {

// The binary search starts this little before the radius, so that a sample whose distance
// rounds to exactly the radius is still looked at.
constexpr double kSearchSlackSec = 1e-9;

// The nearest sample's walk, from `first`: the first sample at or after t - radius - slack.
const PitchSample* nearestFrom(std::span<const PitchSample> sortedSamples, std::size_t first, double t,
                               double radius) {
    double best = radius;
    const PitchSample* found = nullptr;
    for (std::size_t i = first; i < sortedSamples.size(); ++i) {
        const PitchSample& s = sortedSamples[i];
        const double distance = std::fabs(s.time - t);
        if (distance <= best) {
            // "<=" hands a tie to the later sample.
            best = distance;
            found = &s;
        } else if (s.time - t > radius) {
            break;
        }
    }
    return found;
}

std::size_t firstToSearch(std::span<const PitchSample> sortedSamples, double t, double radius) {
    const double from = t - radius - kSearchSlackSec;
    return static_cast<std::size_t>(
        std::partition_point(sortedSamples.begin(), sortedSamples.end(),
                             [from](const PitchSample& s) { return s.time < from; }) -
        sortedSamples.begin());
}

} // namespace

ScoreResult Scorer::score(std::span<const NoteEvent> notes, std::span<const PitchSample> samples,
                          const Difficulty& difficulty, bool octaveFree, std::optional<double> toSec,
                          double fromSec, double offsetSec) {
    ScoreResult result;
    if (notes.empty())
        return result;
    if (difficulty.ignoresOctave)
        octaveFree = true;
    const double to = toSec.value_or(std::numeric_limits<double>::infinity());
    // The engine appends samples in time order, so the list is almost always sorted already, and
    // a stable sort of it would change nothing.
    std::vector<PitchSample> sortedCopy;
    std::span<const PitchSample> sorted = samples;
    if (!std::is_sorted(samples.begin(), samples.end(), PitchSample::earlier)) {
        sortedCopy = sortedByTime(samples);
        sorted = sortedCopy;
    }

    double sum = 0;
    for (const NoteEvent& note : notes) {
        if (note.notSung)
            continue;
        const std::optional<double> fraction =
            holdFraction(note, sorted, difficulty, octaveFree, fromSec, offsetSec, to);
        if (!fraction)
            continue;
        ++result.judged;
        sum += *fraction;
        if (*fraction >= difficulty.holdFractionNeeded)
            ++result.hits;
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
    if (!(b - a >= kMinSpanSec))
        return std::nullopt;

    const double tolerance = difficulty.toleranceCents / 100;
    int points = 0;
    int inTune = 0;
    // Repeated addition, not a + i x step: the count of points (nine on a 0.2 s span) is part of
    // the result. The points only move forward, so after one binary search the start of each walk
    // (the first sample at or after t - radius - slack, exactly as nearestMidi finds it) only
    // moves forward too.
    std::size_t first = firstToSearch(sortedSamples, a, radius);
    for (double t = a; t < b; t += kCheckStepSec) {
        ++points;
        const double from = t - radius - kSearchSlackSec;
        while (first < sortedSamples.size() && sortedSamples[first].time < from)
            ++first;
        const PitchSample* sung = nearestFrom(sortedSamples, first, t, radius);
        if (sung && semitoneDistance(octaveFree, sung->midi, note.midi) <= tolerance)
            ++inTune;
    }
    return double(inTune) / points;
}

std::vector<PitchSample> Scorer::sortedByTime(std::span<const PitchSample> samples) {
    std::vector<PitchSample> sorted(samples.begin(), samples.end());
    std::stable_sort(sorted.begin(), sorted.end(), PitchSample::earlier);
    return sorted;
}

std::optional<double> Scorer::nearestMidi(std::span<const PitchSample> sortedSamples, double t,
                                          double radius) {
    const PitchSample* found = nearestFrom(sortedSamples, firstToSearch(sortedSamples, t, radius), t, radius);
    if (!found)
        return std::nullopt;
    return found->midi;
}

} // namespace kiv
