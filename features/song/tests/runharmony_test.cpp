// A harmony run's part alone: the chord at a time, the tones asked for in it and the verdict of
// a pitch against them, and the run's report.
#include "features/song/runharmony.h"
#include "testsupport/noteevents.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kiv {
namespace {

using testing::accompaniment;

// C major (C3 E3 G3) over 0..2 s, then F major (F3 A3 C4) over 2..4 s, none of it sung.
std::vector<NoteEvent> twoChords() {
    // Pitch classes: C major is {0, 4, 7} (48, 52, 55) and F major is {5, 9, 0} (53, 57, 60). The
    // chords meet at exactly 2 s, and the last one ends at 4 s, which is what endSec() later
    // reports.
    return {accompaniment(48, 0, 2), accompaniment(52, 0, 2), accompaniment(55, 0, 2),
            accompaniment(53, 2, 4), accompaniment(57, 2, 4), accompaniment(60, 2, 4)};
}

// Gives a task with a single cycle goal, so that goal alone decides the tones asked for: root
// gives {0} in C and {5} in F, and third gives {4} in C.
HarmonyTask sing(CycleGoal goal) {
    HarmonyTask task;
    task.cycleGoals = {goal};
    return task;
}

TEST(RunHarmony, judgesAPitchAgainstTheTonesAskedForInTheChordAtItsTime) {
    // 0.2 counts as heard. The level cases probe RunHarmony::kMinLiveLevel itself and 0.0119,
    // which is taken to lie below it.
    const std::optional<double> loud = 0.2;
    const struct {
        const char* what;
        CycleGoal goal;
        double t;
        std::optional<double> pitch, level;
        // The difficulty sets the pitch tolerance. At medium, 0.44 semitones off still hits and
        // 0.46 misses; at hard, 0.34 hits and 0.36 misses.
        const Difficulty& difficulty;
        std::optional<QString> label; // of the chord at t
        PitchClassSet targets;
        bool onPitch;
        // The degree follows the pitch class of the sung note, not its exactness or octave. In F,
        // 69 is 9 - 5 = 4 semitones up, so it names "3" while missing the root. 64.46 still names
        // "3", and 84 names "1". With no pitch or too low a level there is no degree, though the
        // window and targets are still set.
        std::optional<QString> degree;
    } cases[] = {
        {"the root of C", CycleGoal::root, 1, 60, loud, Difficulty::medium(), "C", {0}, true, "1"},
        {"the root of F", CycleGoal::root, 3, 65, loud, Difficulty::medium(), "F", {5}, true, "1"},
        {"F's root a third up", CycleGoal::root, 3, 69, loud, Difficulty::medium(), "F", {5}, false, "3"},
        {"0.44 off at Средне", CycleGoal::third, 1, 64.44, loud, Difficulty::medium(), "C", {4}, true, "3"},
        {"0.46 off at Средне", CycleGoal::third, 1, 64.46, loud, Difficulty::medium(), "C", {4}, false, "3"},
        {"0.34 off at Сложно", CycleGoal::third, 1, 63.66, loud, Difficulty::hard(), "C", {4}, true, "3"},
        {"0.36 off at Сложно", CycleGoal::third, 1, 63.64, loud, Difficulty::hard(), "C", {4}, false, "3"},
        {"any octave", CycleGoal::root, 1, 84, loud, Difficulty::medium(), "C", {0}, true, "1"},
        {"exactly the room's level still counts",
         CycleGoal::root,
         1,
         60,
         RunHarmony::kMinLiveLevel,
         Difficulty::medium(),
         "C",
         {0},
         true,
         "1"},
        {"below it: the room",
         CycleGoal::root,
         1,
         60,
         0.0119,
         Difficulty::medium(),
         "C",
         {0},
         false,
         std::nullopt},
        {"a stored run has no level",
         CycleGoal::root,
         1,
         60,
         std::nullopt,
         Difficulty::medium(),
         "C",
         {0},
         true,
         "1"},
        {"no pitch",
         CycleGoal::root,
         1,
         std::nullopt,
         loud,
         Difficulty::medium(),
         "C",
         {0},
         false,
         std::nullopt},
        {"after the chords",
         CycleGoal::root,
         4.5,
         60,
         loud,
         Difficulty::medium(),
         std::nullopt,
         {},
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh run for each case, so no window or marks carry over from the previous case.
        RunHarmony harmony(sing(c.goal), twoChords());
        ASSERT_TRUE(harmony.active());
        // judge() also records the window, targets and degree, so those are read only after it.
        EXPECT_EQ(harmony.judge(c.t, c.pitch, c.level, c.difficulty), c.onPitch) << c.what;
        if (c.label) {
            // Asserted rather than expected, because the next line dereferences the window.
            ASSERT_NE(harmony.window(), nullptr) << c.what;
            EXPECT_EQ(harmony.window()->label, *c.label) << c.what;
        } else {
            EXPECT_EQ(harmony.window(), nullptr) << c.what;
        }
        EXPECT_EQ(harmony.targets(), c.targets) << c.what;
        EXPECT_EQ(harmony.degreeLabel(), c.degree) << c.what;
    }
}

TEST(RunHarmony, followsTheChordsAsTimeGoesAndForgetsItsMarks) {
    RunHarmony harmony(sing(CycleGoal::root), twoChords());
    // At 1 s the C window is found. Moving to 2.5 s must switch to F, where pitch class 0 is no
    // root.
    EXPECT_TRUE(harmony.judge(1, 60, 0.2, Difficulty::medium()));
    EXPECT_FALSE(harmony.judge(2.5, 60, 0.2, Difficulty::medium())) << "C is no root of F";
    // The targets follow the new window even when the pitch missed.
    EXPECT_EQ(harmony.targets(), PitchClassSet{5});
    // clearMarks() drops only what judge() recorded. The chords stay, so the next judge() finds F
    // again.
    harmony.clearMarks();
    EXPECT_EQ(harmony.window(), nullptr);
    EXPECT_TRUE(harmony.targets().empty());
    EXPECT_EQ(harmony.degreeLabel(), std::nullopt);
    EXPECT_TRUE(harmony.judge(2.5, 65, 0.2, Difficulty::medium())) << "the window is found again";
    EXPECT_EQ(harmony.targets(), PitchClassSet{5});
    EXPECT_EQ(harmony.endSec(), 4.0);
}

TEST(RunHarmony, scoresTheRunOnlyWhenItCountedAWindow) {
    const struct {
        const char* what;
        CycleGoal goal;
        std::optional<double> toSec;
        bool scored;
    } cases[] = {
        {"the roots sung", CycleGoal::root, std::nullopt, true},
        {"listen only", CycleGoal::listen, std::nullopt, false},
    };
    // The roots, C then F, every 10 ms.
    std::vector<PitchSample> samples;
    // 400 samples, 0 to 3.99 s. The first 200 sing 60 over the C chord, and the rest sing 65 over
    // F, so each window's root is hit.
    for (int i = 0; i < 400; ++i)
        samples.push_back({i * 0.01, i < 200 ? 60.0 : 65.0, 0.1});
    for (const auto& c : cases) {
        RunHarmony harmony(sing(c.goal), twoChords());
        // With no end time given, the whole list is scored.
        const std::optional<ScoreResult> result = harmony.score(samples, Difficulty::medium(), c.toSec, 0, 0);
        // A report is made for every goal, even for listen, which yields no ScoreResult.
        ASSERT_TRUE(harmony.report()) << c.what;
        EXPECT_EQ(result.has_value(), c.scored) << c.what;
        if (result) {
            EXPECT_EQ(result->judged, harmony.report()->toScoreResult().judged) << c.what;
            // Two hits: one for the C window and one for the F window.
            EXPECT_EQ(result->hits, 2) << c.what;
        }
        harmony.clearReport();
        EXPECT_EQ(harmony.report(), std::nullopt) << c.what;
    }

    // Without a task the run is inactive and has no plan. Its end is -infinity even though chords
    // are given.
    const RunHarmony none(std::nullopt, twoChords());
    EXPECT_FALSE(none.active());
    EXPECT_EQ(none.plan(), nullptr);
    EXPECT_EQ(none.endSec(), -std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace kiv
