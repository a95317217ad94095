#pragma once

#include "core/scoring/difficulty.h"
#include "core/scoring/harmonyplan.h"

#include <map>
#include <optional>
#include <span>
#include <vector>

// Scoring of a harmony run, window by window: in each chord window the singer's best steady hold
// is judged for its tone, its timing and whether it is a fresh entry. Pure functions, any thread.
// Times are seconds on the samples' time line unless a comment says otherwise; pitches are
// fractional MIDI numbers.
namespace kiv {

enum class WindowFlag {
    ok,          // the right tone, a new entry, or the window was not counted
    sustained,   // the right tone carried over from the previous counted window
    late,        // the only usable holds started too late
    drift,       // voice was present, but no steady hold was found
    silence,     // hardly any voice
    wrongDegree, // a steady hold on a wrong tone
    belowChord,  // a steady hold below the chord's bass
};

// A steady stretch of singing inside one phonation.
struct HoldSegment {
    double start = 0;  // time of its first sample
    double end = 0;    // time of its last sample
    double onset = 0;  // start of the phonation that contains it
    double pitch = 0;  // median pitch of its samples within 80 cents of their median
    int phonation = 0; // index of that phonation in the run

    bool operator==(const HoldSegment&) const = default;
};

struct WindowScore {
    ChordWindow window;
    CycleGoal goal = CycleGoal::free;
    bool counted = false;
    double score = 0; // 0, 0.5 or 1
    WindowFlag flag = WindowFlag::ok;
    double inTune = 0; // fraction of the window's voiced samples near a target
    std::optional<HoldSegment> hold;
    std::optional<int> pc;          // the hold's pitch class
    std::optional<int> degree;      // the hold's interval above the bass, 0..11
    std::optional<double> reaction; // seconds from the window's start to the hold's phonation onset
    double cents = 0;               // signed distance of the hold from the nearest target

    bool operator==(const WindowScore&) const = default;
};

struct VoiceCalibration {
    double threshold = 0; // RMS from which a sample counts as voiced
    double noiseMedian = 0;
    bool noisy = false;
};

// What one window's scoring hands to the next.
struct ScoreCtx {
    double threshold = 0;
    std::optional<WindowScore> previous; // the last counted window
};

struct HarmonyReport {
    std::vector<WindowScore> windows; // one per window of the plan
    double meanScore = 0;
    int total = 0;   // round(sum of the window scores)
    int counted = 0; // windows that were counted
    double meanInTune = 0;
    std::optional<double> meanReaction;
    std::optional<double> minReaction;
    double medianCents = 0;
    std::map<int, int> degreeCounts; // degree above the bass -> holds on it
    double noiseMedian = 0;
    bool noisy = false;

    // The report as an ordinary score: window scores stand for hits, so hits is the rounded sum.
    ScoreResult toScoreResult() const;

    bool operator==(const HarmonyReport&) const = default;
};

namespace HarmonyScorer {

// Scores a run against the plan. `toSec` bounds the samples' time (none: unbounded), `fromSec` is
// where the run began, and `offsetSec` moves the windows' times onto the samples' time line.
// The samples may come in any order.
HarmonyReport score(const HarmonyPlan& plan, std::span<const PitchSample> samples,
                    const Difficulty& difficulty, const HarmonyTask& task, std::optional<double> toSec,
                    double fromSec, double offsetSec);

// The voiced threshold and the room's noise, measured on the samples of the `listen` windows.
VoiceCalibration calibrate(const HarmonyPlan& plan, const HarmonyTask& task,
                           std::span<const PitchSample> samples, double offsetSec);

// One window. `samples` must be sorted by time.
WindowScore scoreWindow(const ChordWindow& window, CycleGoal goal, std::span<const PitchSample> samples,
                        const Difficulty& difficulty, const HarmonyTask& task, const HarmonyPlan& plan,
                        double fromSec, double offsetSec, const ScoreCtx& ctx, std::optional<double> toSec);

// The shortest hold that counts in a window of `windowDurSec`.
double minHoldSecFor(const Difficulty& difficulty, const HarmonyTask& task, double windowDurSec);

} // namespace HarmonyScorer

} // namespace kiv
