#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"

#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace kiv {

// Judges a sung run against its notes: the in-tune fraction of each note and the run's result.
// Pure functions, any thread. Times are seconds on the run's time line; a note's times are shifted
// by `offsetSec` before they are compared with sample times. Results are defined to the bit: the
// check points advance by repeated addition and the sums run in note order, so the live verdicts
// that call `holdFraction` on partial data agree with the final score.
class Scorer {
public:
    // Check points lie this far apart, and no search radius is smaller.
    static constexpr double kCheckStepSec = 0.025;
    // A note's judged span must be at least this long (half a check step).
    static constexpr double kMinSpanSec = 0.0125;

    // The run's result. `samples` may come in any order. Notes flagged not sung are skipped, and so
    // are notes too short to judge between `fromSec` and `toSec` (none: unbounded). A level that
    // ignores the octave makes the judging octave-free whatever `octaveFree` says.
    static ScoreResult score(std::span<const NoteEvent> notes, std::span<const PitchSample> samples,
                             const Difficulty& difficulty, bool octaveFree, std::optional<double> toSec,
                             double fromSec, double offsetSec);

    // The share of a note's check points that are in tune, or nothing when its span
    // [max(fromSec, start + offsetSec), min(toSec, end + offsetSec)) is shorter than kMinSpanSec.
    // `sortedSamples` must be sorted by time. `octaveFree` is used as given: the level's own
    // octave freedom is the caller's business here. Allocates nothing.
    static std::optional<double> holdFraction(const NoteEvent& note,
                                              std::span<const PitchSample> sortedSamples,
                                              const Difficulty& difficulty, bool octaveFree, double fromSec,
                                              double offsetSec,
                                              double toSec = std::numeric_limits<double>::infinity());

    // A copy sorted by time; equal times keep their order.
    static std::vector<PitchSample> sortedByTime(std::span<const PitchSample> samples);

    // The pitch of the sample nearest to `t` within `radius` seconds (exactly `radius` away
    // qualifies), or nothing; of two equally near samples the later one. `sortedSamples` must be
    // sorted by time.
    static std::optional<double> nearestMidi(std::span<const PitchSample> sortedSamples, double t,
                                             double radius);
};

} // namespace kiv
