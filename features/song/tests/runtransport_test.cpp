// Where a run stands and how it moves, alone: which command applies in which state and what it
// leaves, the markers, the drag, the end's point of scoring, the resets and the vertical pan.
#include "features/song/runtransport.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace kiv {
namespace {

// NaN is fed wherever the transport must refuse a number and leave its state as it was.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The states a run passes through, reached by the commands themselves.
enum class State { preparing, ready, playing, paused, dragged, draggedPaused, ending, finished };

// Reaches each state only through the commands, so the table tests what those commands leave.
// Ready and finished are set as phases directly, and every other state starts from playing;
// draggedPaused is a pause followed by a drag. Each command is checked, so a state the helper
// could not reach fails here rather than in a row.
RunTransport inState(State state) {
    RunTransport t;
    if (state == State::preparing)
        return t;
    t.setPhase(state == State::ready      ? PracticePhase::ready
               : state == State::finished ? PracticePhase::finished
                                          : PracticePhase::playing);
    if (state == State::paused || state == State::draggedPaused) {
        EXPECT_TRUE(t.pause());
    }
    if (state == State::dragged || state == State::draggedPaused) {
        EXPECT_TRUE(t.beginScrub());
    }
    if (state == State::ending) {
        EXPECT_TRUE(t.beginFinish());
    }
    return t;
}

TEST(RunTransport, eachCommandAppliesInItsStatesOnly) {
    const struct {
        State state;
        bool moving, runsOn, takesVoice, pause, resume, scrub, resumeAfterScrub, stop;
    } cases[] = {
        {State::preparing, false, false, false, false, false, true, false, true},
        {State::ready, false, false, false, false, false, true, false, true},
        {State::playing, true, true, true, true, false, true, true, true},
        {State::paused, false, false, false, false, true, true, false, true},
        {State::dragged, false, false, true, true, false, true, true, true},
        {State::draggedPaused, false, false, false, false, true, true, false, true},
        {State::ending, true, false, true, true, false, true, true, false},
        {State::finished, false, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const int row = int(c.state);
        const RunTransport t = inState(c.state);
        EXPECT_EQ(t.moving(), c.moving) << row;
        EXPECT_EQ(t.runsOn(), c.runsOn) << row;
        EXPECT_EQ(t.takesVoice(), c.takesVoice) << row;
        // Each command is tried on a fresh transport, so no command's effect carries into the next
        // check.
        EXPECT_EQ(inState(c.state).pause(), c.pause) << row;
        EXPECT_EQ(inState(c.state).resume(), c.resume) << row;
        RunTransport scrubbed = inState(c.state);
        EXPECT_EQ(scrubbed.beginScrub(), c.scrub) << row;
        EXPECT_EQ(scrubbed.resumeAfterScrub(), c.resumeAfterScrub) << row;
        // A drag accepted while preparing or ready does not count as dragging the run; only one
        // begun in the playing phase does.
        EXPECT_EQ(scrubbed.scrubbedInRun(), c.scrub && scrubbed.phase() == PracticePhase::playing) << row;
        RunTransport stopped = inState(c.state);
        EXPECT_EQ(stopped.stopEarly(), c.stop) << row;
        // stopEarly's answer and the flag it leaves always agree, and the ending state refuses
        // both a stop and a second end.
        EXPECT_EQ(stopped.stoppedEarly(), c.stop) << row;
        EXPECT_EQ(inState(c.state).beginFinish(), c.stop) << row << ": an end begins where a stop may";
    }
}

// With the first note at 10 s the skip lands at 7 s. It is offered at 6.4999 but not at 6.5, so
// only while more than 3.5 s are left before the note. It is offered only when playing, and never
// without a note.
TEST(RunTransport, offersTheIntroSkipWhileTheFirstNoteIsMoreThanItsLeadAhead) {
    const struct {
        State state;
        double position;
        std::optional<double> firstNote;
        std::optional<double> target;
    } cases[] = {
        {State::playing, 0, 10.0, 7.0},
        {State::playing, 6.4999, 10.0, 7.0},
        {State::playing, 6.5, 10.0, std::nullopt},
        {State::playing, 0, std::nullopt, std::nullopt},
        {State::paused, 0, 10.0, std::nullopt},
        {State::ending, 0, 10.0, std::nullopt},
        {State::ready, 0, 10.0, std::nullopt},
    };
    for (const auto& c : cases) {
        RunTransport t = inState(c.state);
        t.setPosition(c.position);
        EXPECT_EQ(t.skipTarget(c.firstNote), c.target) << int(c.state) << " at " << c.position;
    }
}

// A start stands at A, else where the run stands, and forgets the states of the last run.
TEST(RunTransport, aRunBeginsAtMarkerAElseWhereItStandsAndForgetsTheLastRun) {
    for (const std::optional<double> a : {std::optional<double>(), std::optional<double>(4.0)}) {
        // Pause, drag, stop and end are all set before begin, so each flag checked below shows
        // that begin cleared it.
        RunTransport t = inState(State::paused);
        if (a) {
            t.setPosition(*a);
            t.setA();
        }
        t.setPosition(9.0);
        t.markGuideEnded();
        ASSERT_TRUE(t.beginScrub());
        ASSERT_TRUE(t.stopEarly());
        ASSERT_TRUE(t.beginFinish());
        const double s = t.begin();
        EXPECT_EQ(s, a.value_or(9.0));
        EXPECT_EQ(t.position(), s);
        EXPECT_EQ(t.runStartSec(), s);
        EXPECT_FALSE(t.finishing());
        EXPECT_FALSE(t.paused());
        EXPECT_FALSE(t.scrubbedInRun());
        EXPECT_FALSE(t.guideEnded());
        EXPECT_FALSE(t.stoppedEarly());
        EXPECT_EQ(t.sungClock().last(), s);
        // The sung clock starts at the run's start, so advancing 0.3 s counts 0.3 s, not the
        // distance from 0 or from 9.
        t.advanceTo(s + 0.3);
        EXPECT_NEAR(t.sungClock().total(), 0.3, 1e-12) << "sung from the start";
    }
}

TEST(RunTransport, markerBStandsOnlyAfterMarkerAAndEndsTheRunWhereItStands) {
    RunTransport t;
    t.setB();
    EXPECT_EQ(t.markerB(), std::nullopt) << "not at 0";
    t.setPosition(5);
    t.setB();
    EXPECT_EQ(t.markerB(), 5.0);
    EXPECT_TRUE(t.pastB()) << "exactly at B";
    // One ulp before 5 is not past B, so pastB holds from B itself onward.
    t.setPosition(std::nextafter(5.0, 0.0));
    EXPECT_FALSE(t.pastB());
    // A lands one ulp before B, so B is still strictly after A and the next setB at this same
    // position would put B on A.
    t.setA();
    EXPECT_EQ(t.markerB(), 5.0) << "B after A stays";
    t.setB();
    EXPECT_EQ(t.markerB(), 5.0) << "a B at A is refused";
    t.setPosition(5);
    t.setA();
    EXPECT_EQ(t.markerA(), 5.0);
    EXPECT_EQ(t.markerB(), std::nullopt) << "A at B drops B";
    t.setPosition(7);
    t.setB();
    t.clearMarkers();
    EXPECT_EQ(t.markerA(), std::nullopt);
    EXPECT_EQ(t.markerB(), std::nullopt);
}

TEST(RunTransport, aDragMovesTheRunWithinItsLength) {
    const struct {
        double from;
        double dx; // pixels; NaN: a move to `to`
        double to; // seconds
        double total;
        bool moved;
        double position;
    } cases[] = {
        {5, 140, 0, 30, true, 4},
        {5, -280, 0, 30, true, 7},
        {5, 1400, 0, 30, true, 0},
        {5, -14000, 0, 30, true, 30},
        {5, -140, 0, -1, true, 0}, // no length: it stands at 0
        {5, std::numeric_limits<double>::infinity(), 0, 30, false, 5},
        {5, kNaN, 12, 30, true, 12},
        {5, kNaN, 40, 30, true, 30},
        {5, kNaN, -3, 30, true, 0},
        {5, kNaN, kNaN, 30, false, 5},
    };
    // 140 pixels make one second, and a drag to the right moves back: from 5 s, +140 gives 4 s and
    // -280 gives 7 s. Results are clamped to [0, total], and a negative total clamps to 0. An
    // infinite dx or a NaN target is refused and leaves the position.
    for (const auto& c : cases) {
        RunTransport t = inState(State::playing);
        t.setPosition(c.from);
        EXPECT_FALSE(t.scrubBy(140, c.total)) << "no drag yet";
        ASSERT_TRUE(t.beginScrub());
        const bool moved = std::isnan(c.dx) ? t.scrubTo(c.to, c.total) : t.scrubBy(c.dx, c.total);
        EXPECT_EQ(moved, c.moved) << c.dx << " " << c.to;
        EXPECT_DOUBLE_EQ(t.position(), c.position) << c.dx << " " << c.to;
        EXPECT_TRUE(t.endScrub());
        EXPECT_FALSE(t.endScrub()) << "once";
        // Even a refused move leaves the run marked as dragged, since beginScrub in playing
        // already counted it.
        EXPECT_TRUE(t.scrubbedInRun());
    }
}

TEST(RunTransport, scoresAnEndedRunUpToWhereItEnded) {
    const struct {
        const char* what;
        bool stoppedEarly;
        std::optional<double> markerB;
        bool guideEnded;
        std::optional<double> to;
    } cases[] = {
        {"stopped before B", true, 9.0, false, 6.0},
        {"stopped past B", true, 4.0, false, 4.0},
        {"stopped without B", true, std::nullopt, true, 6.0},
        {"at B", false, 9.0, true, 9.0},
        {"at the guide's end", false, std::nullopt, true, 6.0},
        {"ran out otherwise", false, std::nullopt, false, std::nullopt},
    };
    // The position is 6 in every row. A stop scores up to the earlier of the position and B: 6
    // with B at 9, 4 with B at 4. The guide's end with B at 9 scores to B, and without B it scores
    // to 6. An end that was neither a stop nor the guide's end scores nothing.
    for (const auto& c : cases) {
        RunTransport t = inState(State::playing);
        if (c.markerB) {
            t.setPosition(*c.markerB);
            t.setB();
        }
        t.setPosition(6.0);
        if (c.stoppedEarly) {
            ASSERT_TRUE(t.stopEarly());
        }
        if (c.guideEnded)
            t.markGuideEnded();
        EXPECT_EQ(t.scoreToSec(), c.to) << c.what;
    }
}

TEST(RunTransport, aRunFromTheStartHasNoMarkersStartsWithinATenthAndIsNeverDragged) {
    const struct {
        const char* what;
        double start;
        bool markerA, markerB, dragged;
        bool unmarked;
    } cases[] = {
        {"from 0", 0, false, false, false, true},
        {"from 0.1", 0.1, false, false, false, true},
        {"from just past 0.1", std::nextafter(0.1, 1.0), false, false, false, false},
        {"with A", 0, true, false, false, false},
        {"with B", 0, false, true, false, false},
        {"dragged", 0, false, false, true, false},
    };
    // A run counts as unmarked from the start only when it began within 0.1 s of 0 with no A, no B
    // and no drag. 0.1 itself qualifies and the next double above it does not, and an A at 0 still
    // counts as a marker.
    for (const auto& c : cases) {
        RunTransport t = inState(State::ready);
        if (c.markerB) {
            // B is set at 20 before the position moves back, since a B at position 0 is refused.
            t.setPosition(20);
            t.setB();
        }
        t.setPosition(c.start);
        if (c.markerA)
            t.setA();
        t.setPhase(PracticePhase::playing);
        t.begin();
        if (c.dragged) {
            ASSERT_TRUE(t.beginScrub());
            t.endScrub();
        }
        EXPECT_EQ(t.unmarkedFromTheStart(), c.unmarked) << c.what;
    }
}

// A retry stands at A, even one set during the run, else where the last run started; a reset goes
// back to 0 without markers.
TEST(RunTransport, aRetryStandsWhereTheLastRunStartedAndAResetAtTheStart) {
    for (const bool withA : {false, true}) {
        RunTransport t = inState(State::ready);
        t.setPosition(4);
        t.setPhase(PracticePhase::playing);
        t.begin();
        t.advanceTo(4.2);
        if (withA) {
            t.setPosition(6);
            t.setA(); // during the run: not where it started
        }
        t.setPosition(12);
        ASSERT_TRUE(t.pause());
        ASSERT_TRUE(t.stopEarly());
        ASSERT_TRUE(t.beginFinish());
        // clearRun undoes the pause, the stop and the end and empties the sung clock. It keeps the
        // markers and the run's start, which retry reads next.
        t.clearRun();
        EXPECT_FALSE(t.finishing());
        EXPECT_FALSE(t.paused());
        EXPECT_FALSE(t.stoppedEarly());
        EXPECT_EQ(t.sungClock().total(), 0);
        t.retry();
        EXPECT_EQ(t.phase(), PracticePhase::ready);
        // Retry goes to A when one is set, even one set after the run began, else to 4 where the
        // run began, never to 12 where it stood.
        EXPECT_EQ(t.position(), withA ? 6.0 : 4.0);
        t.restart();
        EXPECT_EQ(t.phase(), PracticePhase::ready);
        EXPECT_EQ(t.position(), 0);
        EXPECT_EQ(t.runStartSec(), 0);
        EXPECT_EQ(t.markerA(), std::nullopt);
    }
}

TEST(RunTransport, pansTheChartWithinItsLimitAndSaysWhenItMoved) {
    const struct {
        double dy, limit;
        bool changed;
        double pan;
    } steps[] = {
        {3, 10, true, 3},      {20, 10, true, 10}, {1, 10, false, 10}, {5, 0, false, 10},
        {kNaN, 10, false, 10}, {-30, 4, true, -4}, {0, 4, false, -4},
    };
    RunTransport t;
    // Each step clamps the pan to [-limit, limit] and answers whether the value changed. +20
    // within 10 stops at 10, a further +1 changes nothing, and -30 within 4 gives -4. A zero limit
    // and a NaN step are refused and leave the pan at 10.
    for (const auto& s : steps) {
        EXPECT_EQ(t.panBy(s.dy, s.limit), s.changed) << s.dy << " within " << s.limit;
        EXPECT_EQ(t.vPan(), s.pan) << s.dy << " within " << s.limit;
    }
    // resetPan answers true only when the pan was not already 0.
    EXPECT_TRUE(t.resetPan());
    EXPECT_EQ(t.vPan(), 0);
    EXPECT_FALSE(t.resetPan());
}

} // namespace
} // namespace kiv
