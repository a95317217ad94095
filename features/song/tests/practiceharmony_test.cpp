// A harmony run: the chord at the playhead, the tones asked for in it and the degree sung, and
// the run scored chord window by chord window.
#include "features/song/tests/practicerig.h"
#include "testsupport/noteevents.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::PracticeRig;

// C major (C3 E3 G3) from `start` to `end`, not sung.
QList<NoteEvent> cMajor(double start, double end) {
    using testing::accompaniment;
    return {accompaniment(48, start, end), accompaniment(52, start, end), accompaniment(55, start, end)};
}

// A harmony task with a single cycle goal.
HarmonyTask taskOf(CycleGoal goal) {
    HarmonyTask task;
    task.cycleGoals = {goal};
    return task;
}

PracticeController& makeHarmony(PracticeRig& rig, QList<NoteEvent> notes, HarmonyTask task,
                                const Difficulty& difficulty = Difficulty::medium()) {
    PracticeOptions options;
    options.harmony = std::move(task);
    return rig.make(std::move(notes), options, difficulty);
}

// The tone sings for 4 s over C major from 0 to 3 s; targets are pitch classes counted from C (0
// root, 4 third, 7 fifth); Средне accepts 0.4 semitones off where Сложно does not; 67.65 is named
// ♭13, yet Очень легко accepts it as the fifth; a free goal targets every chord tone, which the
// flat seventh 70 is not; a triad holds no seventh to target.
TEST(PracticeHarmony, followsTheChordAtThePlayheadAndTheDegreeSungInIt) {
    const struct {
        const char* what;
        const Difficulty& difficulty;
        CycleGoal goal;
        double midi;
        double amplitude;
        PitchClassSet targets;
        bool onPitch;
        std::optional<QString> degree;
    } cases[] = {
        {"the root", Difficulty::medium(), CycleGoal::root, 60, 0.4, {0}, true, "1"},
        {"the third for the root", Difficulty::medium(), CycleGoal::root, 64, 0.4, {0}, false, "3"},
        {"0.4 off at Средне", Difficulty::medium(), CycleGoal::third, 64.4, 0.4, {4}, true, "3"},
        {"0.4 off at Сложно", Difficulty::hard(), CycleGoal::third, 64.4, 0.4, {4}, false, "3"},
        {"0.65 off at Очень легко", Difficulty::veryEasy(), CycleGoal::fifth, 67.65, 0.4, {7}, true, "♭13"},
        {"0.65 off at Легко", Difficulty::easy(), CycleGoal::fifth, 67.65, 0.4, {7}, false, "♭13"},
        {"a flat seventh over any chord tone",
         Difficulty::medium(),
         CycleGoal::free,
         70,
         0.4,
         {0, 4, 7},
         false,
         "♭7"},
        {"too quiet to count", Difficulty::medium(), CycleGoal::root, 60, 0.01, {0}, false, std::nullopt},
        {"no seventh in a triad", Difficulty::medium(), CycleGoal::seventh, 70, 0.4, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        rig.micPlays(testing::tonePcm(4, c.midi, c.amplitude));
        PracticeController& engine = makeHarmony(rig, cMajor(0, 3), taskOf(c.goal), c.difficulty);
        rig.prepare();
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        // Checked at 1.5 s, in the middle of the chord.
        rig.runUntil([&] { return engine.position() >= 1.5; });

        ASSERT_TRUE(engine.livePitch()) << c.what;
        ASSERT_NE(engine.chordWindow(), nullptr) << c.what;
        // The window is the plan's first window itself, compared by address.
        EXPECT_EQ(engine.chordWindow(), &engine.harmonyPlan()->windows()[0]) << c.what;
        EXPECT_EQ(engine.chordWindow()->label, "C") << c.what;
        EXPECT_EQ(engine.targetPcs(), c.targets) << c.what;
        EXPECT_EQ(engine.onPitch(), c.onPitch) << c.what;
        EXPECT_EQ(engine.degreeLabel(), c.degree) << c.what;

        // At 3.2 s, past the chord's end at 3 s, the chord, its targets, the pitch verdict and the
        // degree are all gone.
        rig.runUntil([&] { return engine.position() >= 3.2; });
        EXPECT_EQ(engine.chordWindow(), nullptr) << c.what << ": after the chord";
        EXPECT_TRUE(engine.targetPcs().empty()) << c.what;
        EXPECT_FALSE(engine.onPitch()) << c.what;
        EXPECT_EQ(engine.degreeLabel(), std::nullopt) << c.what;
    }
}

TEST(PracticeHarmony, scoresTheRunByItsChordWindows) {
    const struct {
        const char* what;
        CycleGoal goal;
        bool scored;
    } cases[] = {
        {"sing the root", CycleGoal::root, true},
        {"listen only: nothing counted, no score", CycleGoal::listen, false},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        // The root sung into the first and the third chord, silence in the second and the fourth.
        rig.micPlays(testing::silencePcm(0.3) + testing::tonePcm(1.5, 60) + testing::silencePcm(2.5) +
                     testing::tonePcm(1.5, 60) + testing::silencePcm(6));
        QList<NoteEvent> notes;
        // Four C major chords back to back, 2 s each, give four windows.
        for (int i = 0; i < 4; ++i)
            notes += cMajor(2.0 * i, 2.0 * i + 2.0);
        PracticeController& engine = makeHarmony(rig, notes, taskOf(c.goal));
        ASSERT_EQ(engine.harmonyPlan()->windows().size(), 4u);
        rig.prepare();
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });

        ASSERT_TRUE(engine.guideEnded()) << c.what;
        ASSERT_TRUE(engine.harmonyReport()) << c.what;
        const HarmonyReport& report = *engine.harmonyReport();
        ASSERT_EQ(report.windows.size(), 4u) << c.what;
        // Listening only still lists every window, but counts none and leaves no result.
        if (!c.scored) {
            EXPECT_EQ(report.counted, 0) << c.what;
            EXPECT_EQ(engine.result(), std::nullopt) << c.what;
            continue;
        }
        EXPECT_EQ(report.windows[0].score, 1) << c.what;
        EXPECT_EQ(report.windows[1].flag, WindowFlag::silence) << c.what;
        EXPECT_EQ(report.windows[2].score, 1) << c.what;
        ASSERT_TRUE(engine.result()) << c.what;
        const ScoreResult expected = report.toScoreResult();
        // Four windows are judged here, not the twelve accompaniment notes.
        EXPECT_EQ(engine.result()->judged, 4) << c.what << ": the chords are judged, not the notes";
        EXPECT_EQ(engine.result()->hits, expected.hits) << c.what;
        EXPECT_DOUBLE_EQ(engine.result()->hitFraction, expected.hitFraction) << c.what;
        EXPECT_DOUBLE_EQ(engine.result()->toneFraction, expected.toneFraction) << c.what;

        // A retry clears the report and every piece of live harmony state.
        engine.resetForRetry();
        EXPECT_EQ(engine.harmonyReport(), std::nullopt);
        EXPECT_EQ(engine.chordWindow(), nullptr);
        EXPECT_TRUE(engine.targetPcs().empty());
        EXPECT_EQ(engine.degreeLabel(), std::nullopt);
    }
}

TEST(PracticeHarmony, countsItsChordsInTheCoverageAndFoldsNoOctave) {
    const struct {
        // Stopped at 5 s: a chord ending at 10 s gives half the coverage, while a sung note ending
        // at 1 s is already fully covered.
        const char* what;
        bool harmony;
        double coverage;
        bool folds;
    } cases[] = {
        {"harmony: up to the chord's end at 10 s", true, 0.5, false},
        {"notes: up to the sung note's end at 1 s", false, 1.0, true},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        QList<NoteEvent> notes = cMajor(0, 10);
        // The single sung note goes before the chord's notes.
        notes.prepend(testing::evenNotes(1, 0, 1, 1, 60)[0]);
        PracticeOptions options;
        if (c.harmony)
            options.harmony = taskOf(CycleGoal::root);
        // Octaves do not count at this level, so the shown pitch may be folded.
        PracticeController& engine = rig.make(notes, options, Difficulty::veryEasy());
        // The octave folding exists only for the plain note run at this level, not for harmony.
        EXPECT_EQ(engine.smartOctave() != nullptr, c.folds) << c.what;
        rig.prepare();
        ASSERT_TRUE(rig.start());
        // No ticks run yet, so only the fallback can open the clock.
        rig.runFor(2.0); // the clock opens by its fallback at 0 s
        rig.startTicks();
        rig.runUntil([&] { return engine.position() >= 5.0; });
        // Ticks stop before the early stop, so the coverage is read at the last ticked position.
        rig.ticker.reset();
        testing::run(*rig.clock, engine.stopEarly());
        EXPECT_NEAR(engine.coverage(), c.coverage, 0.01) << c.what;
    }
}

} // namespace
} // namespace kiv
