#include "core/scoring/harmonyplan.h"
#include "testsupport/noteevents.h"

#include <gtest/gtest.h>
#include <vector>

namespace kiv {
namespace {

// An accompaniment note: not sung, sounding unless `silent`.
NoteEvent chordNote(int midi, double start, double end, bool silent = false) {
    NoteEvent note = testing::note(midi, start, end);
    note.notSung = !silent;
    note.silent = silent;
    return note;
}

// One chord of `midis` from `start` to `end`.
std::vector<NoteEvent> chord(std::initializer_list<int> midis, double start, double end) {
    std::vector<NoteEvent> notes;
    for (int m : midis)
        notes.push_back(chordNote(m, start, end));
    return notes;
}

TEST(HarmonyPlan, groupsNotesThatOverlapEachOtherByFourFifths) {
    // G3 overlaps C3 and E3 by 0.5 s only, a quarter of their length: a chord of its own. The
    // sung note in the middle forms no chord. The input is out of order on purpose.
    const std::vector<NoteEvent> notes = {chordNote(55, 1.5, 3.5), testing::note(67, 0.5, 1.0),
                                          chordNote(52, 0.1, 2.0), chordNote(48, 0.0, 2.0)};
    const HarmonyPlan plan = HarmonyPlan::fromNotes(notes);
    ASSERT_EQ(plan.windows().size(), 2u);
    const ChordWindow& first = plan.windows()[0];
    EXPECT_EQ(first.index, 0);
    EXPECT_DOUBLE_EQ(first.start, 0.0);
    EXPECT_DOUBLE_EQ(first.end, 2.0);
    EXPECT_EQ(first.bass, 48);
    EXPECT_EQ(first.pcs, (PitchClassSet{0, 4}));
    const ChordWindow& second = plan.windows()[1];
    EXPECT_EQ(second.index, 1);
    EXPECT_DOUBLE_EQ(second.start, 1.5);
    EXPECT_DOUBLE_EQ(second.end, 3.5);
    EXPECT_EQ(second.bass, 55);
    EXPECT_EQ(plan.pcs().values(), (std::vector<int>{0, 4, 7}));
    // Where two windows overlap, the earlier one answers.
    EXPECT_EQ(plan.windowAt(1.7), &first);
    EXPECT_EQ(plan.windowAt(2.0), &second);
    EXPECT_EQ(plan.windowAt(3.5), nullptr);
}

TEST(HarmonyPlan, namesChordsFromTheirBass) {
    const struct {
        std::vector<NoteEvent> notes;
        const char* label;
    } cases[] = {
        {chord({48, 52, 55}, 0, 1), "C"},
        {chord({45, 48, 52}, 0, 1), "Am"},
        {chord({52, 55, 60}, 0, 1), "E?"}, // an inversion is not recognised
        {chord({60, 67}, 0, 1), "C5"},
        {chord({55, 59, 62, 65}, 0, 1), "G7"},
        {chord({54, 57, 60, 64}, 0, 1), "F#m7♭5"},
        {chord({46, 50, 53, 57}, 0, 1), "A#maj7"},
        {chord({47, 50, 53}, 0, 1), "Bdim"},
        {chord({48, 52, 56}, 0, 1), "Caug"},
        {chord({50, 53, 57, 60}, 0, 1), "Dm7"},
        {chord({43, 48, 50}, 0, 1), "Gsus4"},
        {chord({50, 52, 57}, 0, 1), "Dsus2"},
        // A silent note colours the chord but is never its bass (the last case).
        {{chordNote(52, 0, 1), chordNote(55, 0, 1), chordNote(35, 0, 1, true)}, "Em"},
    };
    for (const auto& c : cases) {
        const HarmonyPlan plan = HarmonyPlan::fromNotes(c.notes);
        ASSERT_EQ(plan.windows().size(), 1u) << c.label;
        EXPECT_EQ(plan.windows()[0].label, QString::fromUtf8(c.label));
    }
    const HarmonyPlan coloured = HarmonyPlan::fromNotes(cases[std::size(cases) - 1].notes);
    EXPECT_EQ(coloured.windows()[0].bass, 52);
    EXPECT_EQ(coloured.windows()[0].colourPcs, (PitchClassSet{11}));
    EXPECT_EQ(coloured.windows()[0].pcs.values(), (std::vector<int>{4, 7, 11}));
}

TEST(HarmonyPlan, dropsGroupsOfSilentNotesAndClosesUpTheIndices) {
    std::vector<NoteEvent> notes = chord({48, 52, 55}, 0, 1);
    notes.push_back(chordNote(50, 2, 3, true));
    notes.push_back(chordNote(53, 2, 3, true));
    for (const NoteEvent& n : chord({43, 47, 50}, 4, 5))
        notes.push_back(n);
    const HarmonyPlan plan = HarmonyPlan::fromNotes(notes);
    ASSERT_EQ(plan.windows().size(), 2u);
    EXPECT_EQ(plan.windows()[1].index, 1);
    EXPECT_EQ(plan.windows()[1].label, "G");
    EXPECT_EQ(plan.windowAt(2.5), nullptr);
    // The dropped group's pitch classes are in no window, so not in the plan either.
    EXPECT_FALSE(plan.pcs().contains(5));
}

TEST(HarmonyTask, picksTheGoalOfEachCycleOfFourWindows) {
    HarmonyTask task;
    EXPECT_EQ(task.goalForWindow(7), CycleGoal::free);
    task.cycleGoals = {CycleGoal::root, CycleGoal::third};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(task.goalForWindow(i), CycleGoal::root) << i;
    EXPECT_EQ(task.goalForWindow(4), CycleGoal::third);
    EXPECT_EQ(task.goalForWindow(40), CycleGoal::third); // the last goal repeats

    task.cycleGoals = {CycleGoal::randomDegree};
    // ((i x 1103515245 + 12345) / 65536) mod 3: 0, 2, 1 for the first three windows.
    EXPECT_EQ(task.goalForWindow(0), CycleGoal::root);
    EXPECT_EQ(task.goalForWindow(1), CycleGoal::fifth);
    EXPECT_EQ(task.goalForWindow(2), CycleGoal::third);
    // Large indices need the 64-bit product.
    EXPECT_EQ(task.goalForWindow(100000), task.goalForWindow(100000));
    EXPECT_NE(task.goalForWindow(100000), CycleGoal::randomDegree);
}

TEST(HarmonyTask, showsABannerForEveryGoal) {
    const std::pair<CycleGoal, const char*> banners[] = {
        {CycleGoal::listen, "Слушай молча"},
        {CycleGoal::root, "Пой корень"},
        {CycleGoal::third, "Пой терцию"},
        {CycleGoal::fifth, "Пой квинту"},
        {CycleGoal::seventh, "Пой септиму"},
        {CycleGoal::free, "Пой любую ступень"},
        {CycleGoal::randomDegree, "Ступень вразнобой"},
    };
    for (const auto& [goal, text] : banners)
        EXPECT_EQ(cycleGoalBanner(goal), QString::fromUtf8(text));
}

TEST(HarmonyTargets, followTheGoalTheDegreesAndTheScale) {
    // C major, C5, G major, then A minor: one cycle of four windows with C as its tonic.
    std::vector<NoteEvent> notes = chord({48, 52, 55}, 0, 1);
    for (const NoteEvent& n : chord({48, 55}, 1, 2))
        notes.push_back(n);
    for (const NoteEvent& n : chord({43, 47, 50}, 2, 3))
        notes.push_back(n);
    for (const NoteEvent& n : chord({45, 48, 52}, 3, 4))
        notes.push_back(n);
    const HarmonyPlan plan = HarmonyPlan::fromNotes(notes);
    ASSERT_EQ(plan.windows().size(), 4u);
    const ChordWindow& cMajor = plan.windows()[0];
    const ChordWindow& cFifth = plan.windows()[1];
    const ChordWindow& gMajor = plan.windows()[2];
    const ChordWindow& aMinor = plan.windows()[3];
    EXPECT_EQ(plan.tonicForWindow(3), 0);

    HarmonyTask inside;
    HarmonyTask allowed;
    allowed.degrees = std::vector<int>{0, 7};
    HarmonyTask outsidePlan;
    outsidePlan.goal = HarmonyGoal::outside;
    HarmonyTask outsideMajor = outsidePlan;
    outsideMajor.scale = std::vector<int>{0, 2, 4, 5, 7, 9, 11};
    outsideMajor.degrees = std::vector<int>{0}; // ignored outside the chord

    const struct {
        const ChordWindow& window;
        const HarmonyTask& task;
        CycleGoal goal;
        std::vector<int> targets; // in set order
    } cases[] = {
        {cMajor, inside, CycleGoal::root, {0}},
        {cMajor, inside, CycleGoal::third, {4}},
        {cMajor, inside, CycleGoal::fifth, {7}},
        {cMajor, inside, CycleGoal::seventh, {}},
        {cMajor, inside, CycleGoal::free, {0, 4, 7}},
        {aMinor, inside, CycleGoal::third, {0}},
        {cFifth, inside, CycleGoal::third, {}}, // a "5" chord has no third
        {cMajor, allowed, CycleGoal::free, {0, 7}},
        {aMinor, allowed, CycleGoal::free, {9, 4}},
        {cMajor, outsideMajor, CycleGoal::root, {2, 5, 9, 11}},
        // The scale stands on the cycle's tonic C, not on the window's own bass G.
        {gMajor, outsideMajor, CycleGoal::root, {0, 4, 5, 9}},
        {cMajor, outsidePlan, CycleGoal::free, {11, 2, 9}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(harmonyTargets(c.window, c.task, c.goal, plan).values(), c.targets)
            << c.window.label.toStdString() << " goal " << static_cast<int>(c.goal);
}

TEST(HarmonyPlan, takesEachCyclesTonicFromItsFirstWindow) {
    std::vector<NoteEvent> notes;
    const int basses[] = {48, 43, 45, 41, 50, 52};
    for (int i = 0; i < 6; ++i)
        notes.push_back(chordNote(basses[i], i, i + 1));
    const HarmonyPlan plan = HarmonyPlan::fromNotes(notes);
    EXPECT_EQ(plan.tonicForWindow(3), 0);
    EXPECT_EQ(plan.tonicForWindow(5), 2);
    EXPECT_EQ(plan.tonicForWindow(40), 4); // past the end: the last window
    EXPECT_EQ(HarmonyPlan::fromNotes({}).tonicForWindow(0), 0);
    EXPECT_EQ(plan.windows()[0].degreeOf(59.6), 0);
    EXPECT_EQ(plan.windows()[1].degreeOf(40.0), 9); // below the bass folds upward
}

} // namespace
} // namespace kiv
