#include "harmonyscorer.h"

#include "core/audio/micformat.h"
#include "core/base/numbers.h"
#include "core/music/notenames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

namespace {

// One pitch frame of the microphone.
constexpr double kFrameSec = micformat::kFrameSec;

// Voiced samples further apart than this belong to different phonations.
constexpr double kPhonationGapSec = 0.2;
// A hold may not have a gap longer than this between two samples.
constexpr double kHoldGapSec = 0.12;
// A hold keeps at least kHoldInsideShare of its samples within kHoldSpreadSemis of its median...
constexpr double kHoldSpreadSemis = 0.8;
constexpr double kHoldInsideShare = 0.75;
// ...and those samples glide by at most this many semitones per second.
constexpr double kHoldMaxSlope = 0.6;
// The attack of a phonation wavers; holds are looked for after it.
constexpr double kAttackSkipLongSec = 0.15;
constexpr double kAttackSkipShortSec = 0.1;
constexpr double kLongPhonationSec = 2.0;

// The room's noise, measured in the silent windows.
constexpr double kNoiseFactor = 3.0;
constexpr double kMinThreshold = 0.012;
constexpr double kMaxThreshold = 0.06;
constexpr double kNoisyMedian = 0.05;

// A window is judged only over a span this long, absolutely and as a share of its length.
constexpr double kMinCountedSpanSec = 0.5;
constexpr double kMinCountedShare = 0.4;
// Below this share of voiced samples a window without a hold is silence, not drift.
constexpr double kDriftPresence = 0.15;
// An outside tone must keep this far from every chord tone.
constexpr double kOutsideClearanceSemis = 0.35;

// The level-dependent constants of harmony scoring.
struct Level {
    double toleranceSemis;    // how far a hold may be from a target
    double defaultMinHoldSec; // the shortest hold that counts unless the task says otherwise
    double latestOnsetShare;  // a phonation must begin within this share of the window
};

// By the level's name; a name of no known level takes the hardest column.
Level levelFor(const Difficulty& difficulty) {
    if (difficulty.name == QStringLiteral("Очень легко"))
        return {0.70, 0.45, 0.75};
    if (difficulty.name == QStringLiteral("Легко"))
        return {0.60, 0.40, 0.70};
    if (difficulty.name == QStringLiteral("Средне"))
        return {0.45, 0.35, 0.65};
    return {0.35, 0.30, 0.60};
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[mid];
    return (values[mid - 1] + values[mid]) / 2;
}

double foldedDistance(double pitch, int pc) {
    return semitoneDistance(true, pitch, pc);
}

double distToTargets(const PitchClassSet& pcs, double pitch) {
    double best = std::numeric_limits<double>::infinity();
    for (int pc : pcs)
        best = std::min(best, foldedDistance(pitch, pc));
    return best;
}

// The signed distance in cents to the nearest target, in (-600, 600]; the first target in set
// order wins a tie.
double signedCents(const PitchClassSet& targets, double pitch) {
    std::optional<double> best;
    for (int pc : targets) {
        double d = std::fmod(pitch - pc, 12.0);
        if (d < 0)
            d += 12.0;
        if (d > 6)
            d -= 12.0;
        if (!best || std::fabs(d) < std::fabs(*best))
            best = d;
    }
    return best ? *best * 100.0 : 0.0;
}

// The least-squares slope of pitch against time, in semitones per second. The spread is taken
// about the mean time, so that it does not grow with the run's position.
double slope(const std::vector<const PitchSample*>& points) {
    if (points.empty())
        return 0;
    double meanT = 0, meanP = 0;
    for (const PitchSample* s : points) {
        meanT += s->time;
        meanP += s->midi;
    }
    meanT /= static_cast<double>(points.size());
    meanP /= static_cast<double>(points.size());
    double sxx = 0, sxy = 0;
    for (const PitchSample* s : points) {
        sxx += (s->time - meanT) * (s->time - meanT);
        sxy += (s->time - meanT) * (s->midi - meanP);
    }
    if (sxx < 1e-9)
        return 0;
    return sxy / sxx;
}

// The samples of body[start, end) within the hold spread of their median pitch.
std::vector<const PitchSample*> steadySamples(std::span<const PitchSample> body, std::size_t start,
                                              std::size_t end) {
    std::vector<double> pitches;
    pitches.reserve(end - start);
    for (std::size_t k = start; k < end; ++k)
        pitches.push_back(body[k].midi);
    const double centre = median(std::move(pitches));
    std::vector<const PitchSample*> inside;
    for (std::size_t k = start; k < end; ++k)
        if (std::fabs(body[k].midi - centre) <= kHoldSpreadSemis)
            inside.push_back(&body[k]);
    return inside;
}

// Whether body[start, end) is a steady hold. The slope is fitted to the samples within the spread
// of the median only: a few stray frames (a breath, an octave slip) must not tilt a held note.
bool isHold(std::span<const PitchSample> body, std::size_t start, std::size_t end, std::size_t minCount) {
    const std::size_t count = end - start;
    if (count < minCount || count == 0)
        return false;
    for (std::size_t k = start + 1; k < end; ++k)
        if (body[k].time - body[k - 1].time > kHoldGapSec)
            return false;
    const std::vector<const PitchSample*> inside = steadySamples(body, start, end);
    if (static_cast<double>(inside.size()) < kHoldInsideShare * static_cast<double>(count))
        return false;
    return std::fabs(slope(inside)) <= kHoldMaxSlope;
}

// The holds of one phonation. A segment that passes as a hold grows one sample at a time for as
// long as the grown segment still passes; the hold is the segment before the first sample that
// breaks it, and the scan goes on from that sample.
void holdsInPhonation(std::span<const PitchSample> phonation, std::size_t minCount, int number,
                      double minHold, std::vector<HoldSegment>& out) {
    const double onset = phonation.front().time;
    const double skip = phonation.back().time - phonation.front().time >= kLongPhonationSec
                            ? kAttackSkipLongSec
                            : kAttackSkipShortSec;
    std::size_t first = 0;
    while (first < phonation.size() && phonation[first].time < onset + skip)
        ++first;
    const std::span<const PitchSample> body = phonation.subspan(first);
    if (body.size() < minCount)
        return;

    std::size_t j = 0;
    for (std::size_t i = 0; i < body.size();) {
        // The first sample at least minHold after sample i; it only moves on as i does.
        j = std::max(j, i);
        while (j < body.size() && body[j].time - body[i].time < minHold)
            ++j;
        if (j == body.size())
            break;
        if (!isHold(body, i, j, minCount)) {
            ++i;
            continue;
        }
        while (j < body.size() && isHold(body, i, j + 1, minCount))
            ++j;
        std::vector<double> pitches;
        for (const PitchSample* s : steadySamples(body, i, j))
            pitches.push_back(s->midi);
        out.push_back({body[i].time, body[j - 1].time, onset, median(std::move(pitches)), number});
        i = j;
    }
}

// Every hold of the voiced samples (sorted by time) of a run.
std::vector<HoldSegment> holds(std::span<const PitchSample> voiced, double minHold) {
    const auto minFrames = static_cast<std::size_t>(truncToInt(std::floor(minHold / kFrameSec), 0));
    const std::size_t minCount = std::max<std::size_t>(minFrames > 0 ? minFrames - 1 : 0, 4);
    std::vector<HoldSegment> out;
    int number = 0;
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= voiced.size(); ++k) {
        if (k < voiced.size() && voiced[k].time - voiced[k - 1].time <= kPhonationGapSec)
            continue;
        if (begin < k)
            holdsInPhonation(voiced.subspan(begin, k - begin), minCount, number++, minHold, out);
        begin = k;
    }
    return out;
}

// The holds of a run depend only on its voiced samples and the minimum hold; most windows of a
// run share one minimum, so they are found once per minimum.
class HoldCache {
public:
    HoldCache(std::span<const PitchSample> samples, double threshold) {
        for (const PitchSample& s : samples)
            if (s.rms >= threshold)
                m_voiced.push_back(s);
    }

    const std::vector<HoldSegment>& holdsFor(double minHold) {
        auto found = m_holds.find(minHold);
        if (found == m_holds.end())
            found = m_holds.emplace(minHold, holds(m_voiced, minHold)).first;
        return found->second;
    }

private:
    std::vector<PitchSample> m_voiced;
    std::map<double, std::vector<HoldSegment>> m_holds;
};

WindowScore scoreWindowWith(const ChordWindow& window, CycleGoal goal, std::span<const PitchSample> samples,
                            const Difficulty& difficulty, const HarmonyTask& task, const HarmonyPlan& plan,
                            double fromSec, double offsetSec, const ScoreCtx& ctx,
                            std::optional<double> toSec, HoldCache& cache) {
    const Level level = levelFor(difficulty);
    const double ws = window.start + offsetSec;
    const double spanStart = std::max(fromSec, ws);
    const double spanEnd =
        std::min(window.end + offsetSec, toSec.value_or(std::numeric_limits<double>::infinity()));
    const double dur = window.end - window.start;
    const PitchClassSet targets = harmonyTargets(window, task, goal, plan);

    WindowScore result;
    result.window = window;
    result.goal = goal;
    result.counted = goal != CycleGoal::listen && spanEnd - spanStart >= kMinCountedSpanSec &&
                     spanEnd - spanStart >= kMinCountedShare * dur && !targets.empty();

    auto byTime = [](const PitchSample& s, double t) { return s.time < t; };
    const auto inBegin = std::lower_bound(samples.begin(), samples.end(), spanStart, byTime);
    const auto inEnd = std::max(inBegin, std::lower_bound(samples.begin(), samples.end(), spanEnd, byTime));
    const auto inWin = static_cast<std::size_t>(inEnd - inBegin);
    std::size_t voicedInWin = 0, nearTarget = 0;
    for (auto s = inBegin; s != inEnd; ++s) {
        if (s->rms < ctx.threshold)
            continue;
        ++voicedInWin;
        if (distToTargets(targets, s->midi) <= level.toleranceSemis)
            ++nearTarget;
    }
    const double presence = inWin == 0 ? 0.0 : static_cast<double>(voicedInWin) / static_cast<double>(inWin);
    result.inTune = voicedInWin == 0 || targets.empty()
                        ? 0.0
                        : static_cast<double>(nearTarget) / static_cast<double>(voicedInWin);
    if (!result.counted)
        return result;

    const double minHold = HarmonyScorer::minHoldSecFor(difficulty, task, dur);
    // An entry a little before the chord (15 % of it, at most 0.25 s) is an anticipation whose
    // reaction counts as 0; a hold must lie inside the window for most of the minimum hold.
    const double lateLimit = std::min(0.15 * dur, 0.25);
    const double minOverlap = std::max(0.6 * minHold, 0.2);

    const HoldSegment* kept = nullptr;
    double keptDist = 0;
    bool sawLate = false;
    for (const HoldSegment& hold : cache.holdsFor(minHold)) {
        const double overlap = std::min(hold.end, spanEnd) - std::max(hold.start, spanStart);
        if (overlap < minOverlap)
            continue;
        if (hold.onset > ws + level.latestOnsetShare * dur) {
            sawLate = true;
            continue;
        }
        const double dist = distToTargets(targets, hold.pitch);
        if (!kept || dist < keptDist) {
            kept = &hold;
            keptDist = dist;
        }
    }

    if (!kept) {
        result.flag = sawLate                      ? WindowFlag::late
                      : presence >= kDriftPresence ? WindowFlag::drift
                                                   : WindowFlag::silence;
        return result;
    }

    const HoldSegment& h = *kept;
    result.hold = h;
    result.degree = window.degreeOf(h.pitch);
    result.pc = pitchClassOf(static_cast<int>(roundToInt(h.pitch)));
    if (h.pitch < window.bass + 1) {
        result.flag = WindowFlag::belowChord;
        return result;
    }

    bool right = keptDist <= level.toleranceSemis;
    if (task.goal == HarmonyGoal::outside)
        right = right && distToTargets(window.pcs, h.pitch) >= kOutsideClearanceSemis;
    const bool sustained = ctx.previous && ctx.previous->hold && ctx.previous->hold->phonation == h.phonation;
    if (h.onset >= ws - lateLimit && !sustained)
        result.reaction = std::max(h.onset - ws, 0.0);

    if (right && sustained) {
        result.score = 0.5;
        result.flag = WindowFlag::sustained;
    } else if (right) {
        result.score = 1;
        result.flag = WindowFlag::ok;
    } else {
        result.flag = WindowFlag::wrongDegree;
    }
    result.cents = signedCents(targets, h.pitch);
    return result;
}

} // namespace

ScoreResult HarmonyReport::toScoreResult() const {
    ScoreResult result;
    result.hitFraction = meanScore;
    result.hits = total;
    result.judged = counted;
    result.toneFraction = meanInTune;
    return result;
}

namespace HarmonyScorer {

double minHoldSecFor(const Difficulty& difficulty, const HarmonyTask& task, double windowDurSec) {
    const double wanted = task.minHoldSec.value_or(levelFor(difficulty).defaultMinHoldSec);
    return std::clamp(wanted, 0.2, std::max(0.3 * windowDurSec, 0.2));
}

VoiceCalibration calibrate(const HarmonyPlan& plan, const HarmonyTask& task,
                           std::span<const PitchSample> samples, double offsetSec) {
    // Each listen window contributes its own samples; where two of them overlap in time, the
    // samples they share count for both.
    std::vector<double> levels;
    for (const ChordWindow& window : plan.windows()) {
        if (task.goalForWindow(window.index) != CycleGoal::listen)
            continue;
        for (const PitchSample& s : samples)
            if (window.start + offsetSec <= s.time && s.time < window.end + offsetSec)
                levels.push_back(s.rms);
    }
    VoiceCalibration calibration;
    const bool measured = !levels.empty();
    calibration.noiseMedian = median(std::move(levels));
    calibration.noisy = calibration.noiseMedian > kNoisyMedian;
    calibration.threshold =
        measured && !calibration.noisy
            ? std::clamp(kNoiseFactor * calibration.noiseMedian, kMinThreshold, kMaxThreshold)
            : kMinThreshold;
    return calibration;
}

WindowScore scoreWindow(const ChordWindow& window, CycleGoal goal, std::span<const PitchSample> samples,
                        const Difficulty& difficulty, const HarmonyTask& task, const HarmonyPlan& plan,
                        double fromSec, double offsetSec, const ScoreCtx& ctx, std::optional<double> toSec) {
    HoldCache cache(samples, ctx.threshold);
    return scoreWindowWith(window, goal, samples, difficulty, task, plan, fromSec, offsetSec, ctx, toSec,
                           cache);
}

HarmonyReport score(const HarmonyPlan& plan, std::span<const PitchSample> samples,
                    const Difficulty& difficulty, const HarmonyTask& task, std::optional<double> toSec,
                    double fromSec, double offsetSec) {
    std::vector<PitchSample> sorted(samples.begin(), samples.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PitchSample& a, const PitchSample& b) { return a.time < b.time; });

    const VoiceCalibration calibration = calibrate(plan, task, sorted, offsetSec);
    ScoreCtx ctx{calibration.threshold, std::nullopt};
    HoldCache cache(sorted, ctx.threshold);

    HarmonyReport report;
    for (std::size_t i = 0; i < plan.windows().size(); ++i) {
        const ChordWindow& window = plan.windows()[i];
        WindowScore scored = scoreWindowWith(window, task.goalForWindow(static_cast<int>(i)), sorted,
                                             difficulty, task, plan, fromSec, offsetSec, ctx, toSec, cache);
        if (scored.counted)
            ctx.previous = scored;
        report.windows.push_back(std::move(scored));
    }

    double scoreSum = 0, inTuneSum = 0, reactionSum = 0;
    int reactions = 0;
    std::vector<double> cents;
    for (const WindowScore& w : report.windows) {
        if (!w.counted)
            continue;
        ++report.counted;
        scoreSum += w.score;
        inTuneSum += w.inTune;
        if (w.reaction) {
            reactionSum += *w.reaction;
            ++reactions;
            report.minReaction = std::min(report.minReaction.value_or(*w.reaction), *w.reaction);
        }
        if (w.hold) {
            cents.push_back(w.cents);
            if (w.degree)
                ++report.degreeCounts[*w.degree];
        }
    }
    if (report.counted > 0) {
        report.meanScore = scoreSum / report.counted;
        report.meanInTune = inTuneSum / report.counted;
    }
    report.total = static_cast<int>(roundToInt(scoreSum));
    if (reactions > 0)
        report.meanReaction = reactionSum / reactions;
    report.medianCents = median(std::move(cents));
    report.noiseMedian = calibration.noiseMedian;
    report.noisy = calibration.noisy;
    return report;
}

} // namespace HarmonyScorer

} // namespace kiv
