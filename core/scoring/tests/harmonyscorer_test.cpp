#include "core/scoring/harmonyscorer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace kiv {
namespace {

constexpr double kFrame = 2048.0 / 44100.0;

// Appends samples of a steady pitch (or a glide of `slope` semitones per second) from `from` up
// to `to`, one every `step` seconds.
void sing(std::vector<PitchSample>& out, double from, double to, double midi, double rms = 0.1,
          double step = kFrame, double slope = 0) {
    for (int k = 0;; ++k) {
        const double t = from + k * step;
        if (t >= to)
            break;
        out.push_back({t, midi + slope * (t - from), rms});
    }
}

struct Chord {
    std::vector<int> midis;
    double start;
    double end;
};

HarmonyPlan planOf(const std::vector<Chord>& chords) {
    std::vector<NoteEvent> notes;
    for (const Chord& c : chords)
        for (int m : c.midis) {
            NoteEvent note;
            note.midi = m;
            note.start = c.start;
            note.end = c.end;
            note.notSung = true;
            notes.push_back(note);
        }
    return HarmonyPlan::fromNotes(notes);
}

const std::vector<int> kC = {48, 52, 55};
const std::vector<int> kAm = {45, 48, 52};
const std::vector<int> kG = {43, 47, 50};

HarmonyTask taskOf(std::vector<CycleGoal> goals) {
    HarmonyTask task;
    task.cycleGoals = std::move(goals);
    return task;
}

TEST(HarmonyScorer, countsOnlyWindowsWithEnoughPlayedSpanAndSomeTarget) {
    const struct {
        double dur;
        CycleGoal goal;
        std::vector<int> chord;
        double fromSec;
        std::optional<double> toSec;
        bool counted;
        WindowFlag flag;
    } cases[] = {
        {0.8, CycleGoal::root, kC, 0, {}, true, WindowFlag::silence}, // 0.8 >= 0.5 and >= 0.32
        {0.45, CycleGoal::root, kC, 0, {}, false, WindowFlag::ok},
        {0.8, CycleGoal::listen, kC, 0, {}, false, WindowFlag::ok},
        {0.8, CycleGoal::third, {48, 55}, 0, {}, false, WindowFlag::ok}, // nothing to sing
        {2.0, CycleGoal::root, kC, 1.6, {}, false, WindowFlag::ok},      // the run began late
        {2.0, CycleGoal::root, kC, 0, 0.7, false, WindowFlag::ok},       // 0.7 s is under 40 %
        {2.0, CycleGoal::root, kC, 0, 0.9, true, WindowFlag::silence},
    };
    for (const auto& c : cases) {
        const HarmonyPlan plan = planOf({{c.chord, 0, c.dur}});
        const WindowScore scored =
            HarmonyScorer::scoreWindow(plan.windows()[0], c.goal, {}, Difficulty::medium(), HarmonyTask{},
                                       plan, c.fromSec, 0, ScoreCtx{0.012, std::nullopt}, c.toSec);
        EXPECT_EQ(scored.counted, c.counted) << c.dur << " from " << c.fromSec;
        EXPECT_EQ(scored.flag, c.flag) << c.dur << " from " << c.fromSec;
        EXPECT_EQ(scored.score, 0);
        EXPECT_FALSE(scored.hold);
    }
}

TEST(HarmonyScorer, judgesTheBestHoldOfAWindow) {
    // One C major window of 2 s asking for the root, at "Средне": tolerance 0.45, the phonation
    // must begin within 65 % (1.3 s).
    const HarmonyPlan plan = planOf({{kC, 0, 2}});
    const HarmonyTask task = taskOf({CycleGoal::root});
    struct Case {
        const char* name;
        std::vector<PitchSample> samples;
        WindowFlag flag;
        double score;
        std::optional<double> reaction;
        double cents;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing sung", {}, WindowFlag::silence, 0, {}, 0});
    cases.push_back({"too quiet", {}, WindowFlag::silence, 0, {}, 0});
    sing(cases.back().samples, 0, 2, 60, 0.005);
    cases.push_back({"a glide", {}, WindowFlag::drift, 0, {}, 0});
    sing(cases.back().samples, 0, 2, 60, 0.1, kFrame, 1.5);
    cases.push_back({"the root", {}, WindowFlag::ok, 1, 0.0, 0});
    sing(cases.back().samples, 0, 2, 60);
    cases.push_back({"the root after 0.3 s", {}, WindowFlag::ok, 1, 0.3, 0});
    sing(cases.back().samples, 0.3, 2, 60);
    cases.push_back({"the root from 80 %", {}, WindowFlag::late, 0, {}, 0});
    sing(cases.back().samples, 1.6, 2.4, 60);
    cases.push_back({"the third", {}, WindowFlag::wrongDegree, 0, 0.0, 400});
    sing(cases.back().samples, 0, 2, 64);
    // The bass itself is below bass + 1, even though it is the root.
    cases.push_back({"the bass", {}, WindowFlag::belowChord, 0, {}, 0});
    sing(cases.back().samples, 0, 2, 48);

    for (const Case& c : cases) {
        const HarmonyReport report =
            HarmonyScorer::score(plan, c.samples, Difficulty::medium(), task, std::nullopt, 0, 0);
        ASSERT_EQ(report.windows.size(), 1u);
        const WindowScore& w = report.windows[0];
        EXPECT_TRUE(w.counted) << c.name;
        EXPECT_EQ(w.flag, c.flag) << c.name;
        EXPECT_EQ(w.score, c.score) << c.name;
        ASSERT_EQ(w.reaction.has_value(), c.reaction.has_value()) << c.name;
        if (c.reaction) {
            EXPECT_NEAR(*w.reaction, *c.reaction, 1e-9) << c.name;
        }
        EXPECT_NEAR(w.cents, c.cents, 1e-6) << c.name;
    }
    // The hold on the bass is reported with its tone.
    const WindowScore bass =
        HarmonyScorer::score(plan, cases.back().samples, Difficulty::medium(), task, std::nullopt, 0, 0)
            .windows[0];
    ASSERT_TRUE(bass.hold);
    EXPECT_EQ(bass.pc, 0);
    EXPECT_EQ(bass.degree, 0);
}

TEST(HarmonyScorer, takesTheTargetToleranceFromTheLevelName) {
    const HarmonyPlan plan = planOf({{kC, 0, 2}});
    const HarmonyTask task = taskOf({CycleGoal::root});
    std::vector<PitchSample> samples;
    sing(samples, 0, 2, 60.4);
    const Difficulty unknown{QStringLiteral("Другой"), 45, 0.07, false, 0.6, 100};
    const struct {
        const Difficulty& level;
        WindowFlag flag;
        double inTune;
    } cases[] = {
        {Difficulty::medium(), WindowFlag::ok, 1.0},        // 0.4 <= 0.45
        {Difficulty::hard(), WindowFlag::wrongDegree, 0.0}, // 0.4 > 0.35
        {unknown, WindowFlag::wrongDegree, 0.0},            // any other name is judged as "Сложно"
    };
    for (const auto& c : cases) {
        const WindowScore w =
            HarmonyScorer::score(plan, samples, c.level, task, std::nullopt, 0, 0).windows[0];
        EXPECT_EQ(w.flag, c.flag) << c.level.name.toStdString();
        EXPECT_DOUBLE_EQ(w.inTune, c.inTune) << c.level.name.toStdString();
        EXPECT_NEAR(w.cents, 40, 1e-6);
    }
}

TEST(HarmonyScorer, wantsOutsideTonesClearOfEveryChordTone) {
    // Outside C major in the C major scale the targets are D, F, A and B. At "Очень легко" (0.70)
    // E + 0.31 is within tolerance of F, but too near E; E + 0.4 is clear of it.
    const HarmonyPlan plan = planOf({{kC, 0, 2}});
    HarmonyTask task;
    task.goal = HarmonyGoal::outside;
    task.scale = std::vector<int>{0, 2, 4, 5, 7, 9, 11};
    const struct {
        double pitch;
        WindowFlag flag;
        double cents;
    } cases[] = {{64.31, WindowFlag::wrongDegree, -69}, {64.4, WindowFlag::ok, -60}};
    for (const auto& c : cases) {
        std::vector<PitchSample> samples;
        sing(samples, 0, 2, c.pitch);
        const WindowScore w =
            HarmonyScorer::score(plan, samples, Difficulty::veryEasy(), task, std::nullopt, 0, 0).windows[0];
        EXPECT_EQ(w.flag, c.flag) << c.pitch;
        EXPECT_NEAR(w.cents, c.cents, 1e-6) << c.pitch;
        EXPECT_DOUBLE_EQ(w.inTune, 1.0) << c.pitch;
    }
}

TEST(HarmonyScorer, signsTheCentsTowardsTheFirstOfTwoEquallyNearTargets) {
    // D is a whole tone from both C and E. C-E-G lists C first, E-G-C lists E first.
    std::vector<PitchSample> samples;
    sing(samples, 0, 2, 62);
    const struct {
        std::vector<int> chord;
        double cents;
    } cases[] = {{{48, 52, 55}, 200}, {{52, 55, 60}, -200}};
    for (const auto& c : cases) {
        const HarmonyPlan plan = planOf({{c.chord, 0, 2}});
        const WindowScore w =
            HarmonyScorer::score(plan, samples, Difficulty::medium(), HarmonyTask{}, std::nullopt, 0, 0)
                .windows[0];
        EXPECT_EQ(w.flag, WindowFlag::wrongDegree);
        EXPECT_NEAR(w.cents, c.cents, 1e-6) << c.chord[0];
    }
}

TEST(HarmonyScorer, givesHalfAWindowToANoteCarriedOverAndAWholeOneToAFreshEntry) {
    // C, A minor, G; any chord tone counts. E4 belongs to the first two chords.
    const HarmonyPlan plan = planOf({{kC, 0, 2}, {kAm, 2, 4}, {kG, 4, 6}});
    const HarmonyTask task;

    std::vector<PitchSample> held;
    sing(held, 0, 4, 64);
    const HarmonyReport carried =
        HarmonyScorer::score(plan, held, Difficulty::medium(), task, std::nullopt, 0, 0);
    ASSERT_EQ(carried.windows.size(), 3u);
    EXPECT_EQ(carried.windows[0].flag, WindowFlag::ok);
    EXPECT_EQ(carried.windows[0].score, 1);
    EXPECT_EQ(carried.windows[1].flag, WindowFlag::sustained);
    EXPECT_EQ(carried.windows[1].score, 0.5);
    EXPECT_FALSE(carried.windows[1].reaction);
    EXPECT_EQ(carried.windows[2].flag, WindowFlag::silence);
    EXPECT_EQ(carried.counted, 3);
    EXPECT_EQ(carried.total, 2); // round(1.5)
    EXPECT_DOUBLE_EQ(carried.meanScore, 0.5);
    EXPECT_EQ(carried.degreeCounts, (std::map<int, int>{{4, 1}, {7, 1}}));
    EXPECT_EQ(carried.meanReaction, 0.0);
    const ScoreResult result = carried.toScoreResult();
    EXPECT_EQ(result.hits, 2);
    EXPECT_EQ(result.judged, 3);
    EXPECT_DOUBLE_EQ(result.hitFraction, 0.5);
    EXPECT_DOUBLE_EQ(result.toneFraction, 2.0 / 3.0);

    // A breath between the windows makes the second entry a new phonation.
    std::vector<PitchSample> retaken;
    sing(retaken, 0, 1.9, 64);
    sing(retaken, 2.2, 4, 64);
    const HarmonyReport fresh =
        HarmonyScorer::score(plan, retaken, Difficulty::medium(), task, std::nullopt, 0, 0);
    EXPECT_EQ(fresh.windows[1].flag, WindowFlag::ok);
    EXPECT_EQ(fresh.windows[1].score, 1);
    ASSERT_TRUE(fresh.windows[1].reaction);
    EXPECT_NEAR(*fresh.windows[1].reaction, 0.2, 1e-9);
    EXPECT_NEAR(*fresh.meanReaction, 0.1, 1e-9);
    EXPECT_EQ(fresh.minReaction, 0.0);
    EXPECT_EQ(fresh.total, 2);

    // Held through C, an A minor too short to count (0.4 s) and C again: the previous counted
    // window is the first C, so the last one is a carry-over too.
    const HarmonyPlan skipped = planOf({{kC, 0, 2}, {kAm, 2, 2.4}, {kC, 2.4, 4.4}});
    std::vector<PitchSample> through;
    sing(through, 0, 4.4, 64);
    const HarmonyReport across =
        HarmonyScorer::score(skipped, through, Difficulty::medium(), task, std::nullopt, 0, 0);
    ASSERT_EQ(across.windows.size(), 3u);
    EXPECT_FALSE(across.windows[1].counted);
    EXPECT_EQ(across.windows[2].flag, WindowFlag::sustained);
    EXPECT_EQ(across.windows[2].score, 0.5);
}

TEST(HarmonyScorer, calibratesTheVoicedThresholdOnTheListenWindows) {
    // One listen window, moved by the offset onto 0.5 .. 2.5 s of the samples. The loud samples
    // after it must not count.
    const HarmonyPlan plan = planOf({{kC, 0, 2}});
    const struct {
        bool listen;
        std::optional<double> rms;
        double threshold;
        double noiseMedian;
        bool noisy;
    } cases[] = {
        {true, 0.01, 0.03, 0.01, false}, {true, 0.002, 0.012, 0.002, false}, {true, 0.06, 0.012, 0.06, true},
        {true, 0.03, 0.06, 0.03, false}, {true, {}, 0.012, 0, false},        {false, 0.01, 0.012, 0, false},
    };
    for (const auto& c : cases) {
        std::vector<PitchSample> samples;
        if (c.rms)
            sing(samples, 0.5, 2.5, 60, *c.rms);
        sing(samples, 2.5, 4.5, 60, 0.5);
        const HarmonyTask task = taskOf({c.listen ? CycleGoal::listen : CycleGoal::root});
        const VoiceCalibration calibration = HarmonyScorer::calibrate(plan, task, samples, 0.5);
        EXPECT_NEAR(calibration.threshold, c.threshold, 1e-12) << c.rms.value_or(-1);
        EXPECT_NEAR(calibration.noiseMedian, c.noiseMedian, 1e-12) << c.rms.value_or(-1);
        EXPECT_EQ(calibration.noisy, c.noisy) << c.rms.value_or(-1);
    }
}

TEST(HarmonyScorer, listensSilentlyInTheListenCycleAndVoicesByItsNoise) {
    // Four listen windows, then one asking for the root, sung at RMS 0.04: above the threshold of
    // a quiet room, below that of a room with noise 0.025 (3 x 0.025 clamped to 0.06).
    const HarmonyPlan plan = planOf({{kC, 0, 1}, {kC, 1, 2}, {kC, 2, 3}, {kC, 3, 4}, {kC, 4, 5}});
    const HarmonyTask task = taskOf({CycleGoal::listen, CycleGoal::root});
    const struct {
        double noise;
        WindowFlag flag;
    } cases[] = {{0.005, WindowFlag::ok}, {0.025, WindowFlag::silence}};
    for (const auto& c : cases) {
        std::vector<PitchSample> samples;
        sing(samples, 0, 4, 67, c.noise);
        sing(samples, 4, 5, 60, 0.04);
        const HarmonyReport report =
            HarmonyScorer::score(plan, samples, Difficulty::medium(), task, std::nullopt, 0, 0);
        ASSERT_EQ(report.windows.size(), 5u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FALSE(report.windows[i].counted) << i;
            EXPECT_EQ(report.windows[i].goal, CycleGoal::listen);
        }
        EXPECT_EQ(report.windows[4].flag, c.flag) << c.noise;
        EXPECT_EQ(report.counted, 1);
        EXPECT_DOUBLE_EQ(report.noiseMedian, c.noise);
        EXPECT_FALSE(report.noisy);
    }
}

TEST(HarmonyScorer, needsMinHoldOverTheFrameLengthLessOneSamplesForAHold) {
    // Sparse samples make the sample count of the shortest span the deciding test: the first
    // span reaching minHold holds ceil(minHold / step) samples before its last one. For 0.35 s
    // minFrames is 7 and a hold needs 6 samples; for 0.2 s minFrames is 4 and it needs 4.
    const HarmonyPlan plan = planOf({{kC, 0, 3}});
    const struct {
        double minHold;
        double step;
        WindowFlag flag;
    } cases[] = {
        {0.35, 0.065, WindowFlag::ok},    // 6 samples
        {0.35, 0.075, WindowFlag::drift}, // 5 samples
        {0.2, 0.066, WindowFlag::ok},     // 4 samples
        {0.2, 0.09, WindowFlag::drift},   // 3 samples
    };
    for (const auto& c : cases) {
        HarmonyTask task = taskOf({CycleGoal::root});
        task.minHoldSec = c.minHold;
        std::vector<PitchSample> samples;
        sing(samples, 0, 2.5, 60, 0.1, c.step);
        const WindowScore w =
            HarmonyScorer::scoreWindow(plan.windows()[0], CycleGoal::root, samples, Difficulty::medium(),
                                       task, plan, 0, 0, ScoreCtx{0.012, std::nullopt}, std::nullopt);
        EXPECT_EQ(w.flag, c.flag) << c.minHold << " every " << c.step;
    }
}

TEST(HarmonyScorer, endsAHoldBeforeTheSampleThatBreaksIt) {
    // One phonation, a sample every 0.04 s: C4 up to 1 s, then E4 up to 1.9 s. The attack skip
    // leaves 22 C samples (from 0.12 s); the hold may take E samples while three quarters stay
    // within 80 cents of its median, that is 7 of them, up to 1.24 s. The E hold starts with the
    // eighth. Its slope is fitted to the C samples alone, so the E samples do not tilt it.
    std::vector<PitchSample> change;
    sing(change, 0, 1.0 - 1e-9, 60, 0.1, 0.04);
    sing(change, 1.0, 1.9, 64, 0.1, 0.04);
    for (PitchSample& s : change)
        s.time = std::round(s.time * 100) / 100; // 1.0 + k x 0.04 drifts
    // C4 with a gap of 0.17 s in one phonation: no hold bridges a gap over 0.12 s.
    std::vector<PitchSample> gap;
    sing(gap, 0, 0.9, 60);
    sing(gap, 1.05, 2.0, 60);

    const HarmonyPlan plan = planOf({{kC, 0, 3}});
    HarmonyTask task;
    task.minHoldSec = 0.35;
    const struct {
        const std::vector<PitchSample>& samples;
        CycleGoal goal;
        double start;
        double end;
        int pc;
    } cases[] = {
        {change, CycleGoal::root, 0.12, 1.24, 0},
        {change, CycleGoal::third, 1.28, 1.88, 4},
        {change, CycleGoal::free, 0.12, 1.24, 0}, // both are chord tones: the first hold wins
        {gap, CycleGoal::root, 3 * kFrame, 19 * kFrame, 0},
    };
    for (const auto& c : cases) {
        const WindowScore w =
            HarmonyScorer::scoreWindow(plan.windows()[0], c.goal, c.samples, Difficulty::medium(), task, plan,
                                       0, 0, ScoreCtx{0.012, std::nullopt}, std::nullopt);
        ASSERT_TRUE(w.hold) << static_cast<int>(c.goal);
        EXPECT_NEAR(w.hold->start, c.start, 1e-9) << static_cast<int>(c.goal);
        EXPECT_NEAR(w.hold->end, c.end, 1e-9) << static_cast<int>(c.goal);
        EXPECT_EQ(w.pc, c.pc);
        EXPECT_EQ(w.hold->onset, 0);
        EXPECT_EQ(w.hold->phonation, 0);
    }
}

TEST(HarmonyScorer, minHoldFollowsTheTaskOrTheLevelWithinAThirdOfTheWindow) {
    HarmonyTask task;
    EXPECT_DOUBLE_EQ(HarmonyScorer::minHoldSecFor(Difficulty::veryEasy(), task, 4), 0.45);
    EXPECT_DOUBLE_EQ(HarmonyScorer::minHoldSecFor(Difficulty::medium(), task, 1), 0.3);
    EXPECT_DOUBLE_EQ(HarmonyScorer::minHoldSecFor(Difficulty::medium(), task, 0.5), 0.2);
    task.minHoldSec = 0.1;
    EXPECT_DOUBLE_EQ(HarmonyScorer::minHoldSecFor(Difficulty::hard(), task, 4), 0.2);
}

TEST(HarmonyScorer, reportsTheSameWindowsAsScoringEachWindowOnItsOwn) {
    // Windows of different lengths (so different minimum holds), a goal per cycle, an offset, a
    // late start and an early end; the samples come shuffled.
    std::vector<Chord> chords;
    const std::vector<std::vector<int>> shapes = {kC, kAm, kG, {41, 45, 48}, {48, 55}, {43, 47, 50, 53}};
    double t = 0;
    for (int i = 0; i < 14; ++i) {
        const double dur = (i % 3 == 0) ? 0.8 : (i % 3 == 1 ? 1.0 : 2.0);
        chords.push_back({shapes[static_cast<std::size_t>(i) % shapes.size()], t, t + dur});
        t += dur;
    }
    const HarmonyPlan plan = planOf(chords);
    HarmonyTask task =
        taskOf({CycleGoal::listen, CycleGoal::randomDegree, CycleGoal::free, CycleGoal::third});

    std::vector<PitchSample> samples;
    sing(samples, 0, 4, 62, 0.01);
    const double sung[] = {64, 60, 67, 57, 65, 59, 62, 60.3, 55, 64};
    double at = 4.1;
    for (double pitch : sung) {
        const double len = pitch == 60.3 ? 2.6 : 1.1;
        sing(samples, at, at + len, pitch, 0.08);
        at += len + 0.25;
    }
    sing(samples, 9, 11, 60, 0.08, kFrame, 1.2);
    std::vector<PitchSample> shuffled = samples;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);

    const double offset = 0.1, from = 0.5, to = t - 1.0;
    const HarmonyReport report =
        HarmonyScorer::score(plan, shuffled, Difficulty::easy(), task, to, from, offset);

    std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    ScoreCtx ctx{HarmonyScorer::calibrate(plan, task, samples, offset).threshold, std::nullopt};
    std::vector<WindowScore> plain;
    for (const ChordWindow& window : plan.windows()) {
        WindowScore w = HarmonyScorer::scoreWindow(window, task.goalForWindow(window.index), samples,
                                                   Difficulty::easy(), task, plan, from, offset, ctx, to);
        if (w.counted)
            ctx.previous = w;
        plain.push_back(w);
    }
    EXPECT_EQ(report.windows, plain);
    // The fixture reaches the cases it is meant to mix.
    const auto flagged = [&](WindowFlag flag) {
        return std::count_if(plain.begin(), plain.end(),
                             [&](const WindowScore& w) { return w.flag == flag; });
    };
    EXPECT_GT(flagged(WindowFlag::ok) + flagged(WindowFlag::sustained), 0);
    EXPECT_GT(flagged(WindowFlag::wrongDegree) + flagged(WindowFlag::belowChord), 0);
    EXPECT_GT(report.counted, 3);
}

} // namespace
} // namespace kiv
