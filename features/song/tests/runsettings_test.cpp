// The run's settings alone: the notes on the run's time line, the note offset and its nudges, the
// range, the ends that the run's length and coverage are measured by, and the octave fold.
#include "features/song/runsettings.h"
#include "testsupport/noteevents.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace kiv {
namespace {

using testing::accompaniment;
using testing::note;

// Fields are listed in the order the tests fill them positionally. lo and hi default to 60..67.
struct Made {
    std::vector<NoteEvent> notes;
    double speed = 1;
    int lo = 60, hi = 67;
    double offsetSec = 0, defaultOffsetSec = 0;
    bool freeMode = false;
};

// Everything but these fields is fixed, including medium difficulty.
RunSettings settingsOf(const Made& m) {
    return RunSettings(m.notes, m.speed, Difficulty::medium(), m.lo, m.hi, 0, 0.05, m.offsetSec,
                       m.defaultOffsetSec, std::nullopt, m.freeMode, false);
}

// On the run's time line, note times and offsets are divided by the speed, while preparedNotes()
// keeps the song's times. At speed 0.8, 2 / 0.8 = 2.5 and -0.4 / 0.8 = -0.5.
TEST(RunSettings, putsTheNotesOnTheRunsTimeLineAndTheOffsetWithThem) {
    const struct {
        double speed, offsetSec, defaultOffsetSec;
        std::optional<double> noteStart;
        double offsetOnTheRun, defaultOnTheRun;
    } cases[] = {
        {1.0, 0.5, 0.25, 2.0, 0.5, 0.25},
        {2.0, 0.5, 0.25, 1.0, 0.25, 0.125},
        {0.8, -0.4, 0.0, 2.5, -0.5, 0.0},
        {0.0, 0.5, 0.25, std::nullopt, 0.5, 0.25}, // a speed of 0 divides the offset by 1
    };
    for (const auto& c : cases) {
        const RunSettings run =
            settingsOf({{note(62, 2, 3)}, c.speed, 60, 67, c.offsetSec, c.defaultOffsetSec});
        EXPECT_EQ(run.preparedNotes()[0].start, 2.0) << c.speed;
        if (c.noteStart) {
            EXPECT_EQ(run.notes()[0].start, *c.noteStart) << c.speed;
        }
        EXPECT_DOUBLE_EQ(run.offsetSec(), c.offsetOnTheRun) << c.speed;
        EXPECT_DOUBLE_EQ(run.defaultChartOffsetSec(), c.defaultOnTheRun) << c.speed;
    }
}

// Starting from 4.0, four 0.5 steps would reach 6.0 but are clamped to 5.0, and every step still
// reports true. The shift counts from the song's own 1.0, giving 4000 ms. Then 5.0 - 0.0104 =
// 4.9896, a shift of 3.9896 s, which rounds to 3990 ms.
TEST(RunSettings, nudgesTheOffsetWithinFiveSecondsAndCountsTheShiftFromTheSongsOwn) {
    RunSettings run = settingsOf({{}, 1, 60, 67, 4.0, 1.0});
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(run.nudgeNoteOffset(0.5));
    EXPECT_EQ(run.noteOffsetSec(), 5.0);
    EXPECT_EQ(run.noteShiftMs(), 4000);
    EXPECT_TRUE(run.nudgeNoteOffset(-0.0104));
    EXPECT_EQ(run.noteShiftMs(), 3990) << "rounded to whole milliseconds";
    // -20 lands below the range and is clamped to -5.
    EXPECT_TRUE(run.nudgeNoteOffset(-20));
    EXPECT_EQ(run.noteOffsetSec(), -5.0);
    for (const double nan :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(run.nudgeNoteOffset(nan));
    EXPECT_EQ(run.noteOffsetSec(), -5.0) << "a step that is no number moves nothing";
    // A reset returns to the song's own offset, so the shift is 0.
    run.resetNoteOffset();
    EXPECT_EQ(run.noteOffsetSec(), 1.0);
    EXPECT_EQ(run.noteShiftMs(), 0);
}

// The cases show hi - lo + 2, kept within 1..127: 55..79 gives 26, 0..127 gives 129 cut to 127,
// and the reversed 70..60 gives 1.
TEST(RunSettings, spansItsRangeWithAMarginWithinTheMidiNumbers) {
    const struct {
        int lo, hi;
        double span;
    } cases[] = {{60, 60, 2}, {0, 127, 127}, {55, 79, 26}, {70, 60, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(settingsOf({{}, 1, c.lo, c.hi}).midiSpan(), c.span) << c.lo << ".." << c.hi;
}

// At speed 0.5 all times double. The last end counts every note (9 s becomes 18), while the last
// judged end and the first note count only sung ones (4 becomes 8, 1 becomes 2). Accompaniment
// alone falls back to all notes for the judged end. With no notes at all, the judged end is
// -infinity.
TEST(RunSettings, measuresTheRunBySungNotesAndByAllWhenNoneIsSung) {
    const double none = -std::numeric_limits<double>::infinity();
    const struct {
        const char* what;
        std::vector<NoteEvent> notes;
        std::optional<double> first;
        double lastEnd, lastJudgedEnd;
    } cases[] = {
        {"no notes", {}, std::nullopt, 0, none},
        {"accompaniment around the sung notes",
         {accompaniment(48, 0, 9), note(60, 1, 2), note(62, 3, 4), accompaniment(50, 5, 8)},
         1.0,
         9,
         4},
        {"accompaniment alone", {accompaniment(48, 0, 3), accompaniment(50, 2, 5)}, std::nullopt, 5, 5},
    };
    for (const auto& c : cases) {
        const RunSettings run = settingsOf({c.notes, 0.5});
        const std::optional<double> first = run.firstNoteSec();
        EXPECT_EQ(first, c.first ? std::optional<double>(*c.first / 0.5) : std::nullopt) << c.what;
        EXPECT_EQ(run.lastEndSec(), c.lastEnd / (c.notes.empty() ? 1 : 0.5)) << c.what;
        EXPECT_EQ(run.lastJudgedEndSec(), c.lastJudgedEnd / 0.5) << c.what;
    }
}

// The fold is made on the first call and kept. A later call with the other harmony flag returns
// the same pointer, null or not. The octave guard depends on free mode alone.
TEST(RunSettings, foldsOnlyASungRunOfNotesAndMakesTheFoldOnce) {
    const std::vector<NoteEvent> sung{note(60, 0, 1), note(64, 1, 2)};
    const struct {
        const char* what;
        std::vector<NoteEvent> notes;
        bool freeMode, harmonyRun, folds;
    } cases[] = {
        {"sung notes", sung, false, false, true},
        {"free singing", sung, true, false, false},
        {"a harmony run", sung, false, true, false},
        {"accompaniment alone", {accompaniment(48, 0, 2)}, false, false, false},
    };
    for (const auto& c : cases) {
        Made made{c.notes};
        made.freeMode = c.freeMode;
        const RunSettings run = settingsOf(made);
        const SmartOctaveFold* fold = run.fold(c.harmonyRun);
        EXPECT_EQ(fold != nullptr, c.folds) << c.what;
        EXPECT_EQ(run.fold(!c.harmonyRun), fold) << c.what << ": made on the first call";
        EXPECT_EQ(run.useOctaveGuard(), !c.freeMode) << c.what;
    }
}

} // namespace
} // namespace kiv
