// The run clock: the gate that waits for the guide's audio, its fallback, the silence of a late
// opening, drift correction and the guide's end.
#include "features/song/audioclockgate.h"
#include "features/song/tests/practicerig.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kiv {
namespace {

using testing::PracticeRig;

// The gate is armed at wall 100.0 s for position 5.0 s, and each event is a (wall, position) pair.
// Where the gate opens, it returns the position of the event that opened it.
TEST(AudioClockGate, opensOnTheSecondConsistentEventInARow) {
    // For a 0.1 s wall step, the cases put the pace tolerance at 0.05 s (25 ms plus a quarter of
    // the step): steps of 0.149 open, while steps of 0.151 or 0.049 do not. A first event at 5.21
    // s is 0.21 s of progress after only 0.1 s. Positions below 4.95 s are more than 50 ms before
    // the asked 5.0.
    const struct {
        const char* what;
        std::vector<std::pair<double, double>> events; // (wall, position)
        std::optional<double> opensAt;
    } cases[] = {
        {"two events that keep pace with the wall clock", {{100.1, 5.1}, {100.2, 5.2}}, 5.2},
        {"a repeated position neither counts nor breaks the streak",
         {{100.1, 5.1}, {100.15, 5.1}, {100.2, 5.2}},
         5.2},
        {"an event that is not newer changes nothing",
         {{100.1, 5.1}, {100.1, 5.3}, {100.05, 5.2}, {100.2, 5.2}},
         5.2},
        {"a position that goes back starts the streak again",
         {{100.1, 5.1}, {100.2, 5.05}, {100.3, 5.15}},
         {}},
        {"... and it opens two events after it",
         {{100.1, 5.1}, {100.2, 5.05}, {100.3, 5.15}, {100.4, 5.25}},
         5.25},
        {"an event 0.5 s after the previous one starts the streak again",
         {{100.1, 5.1}, {100.6, 5.6}, {100.7, 5.7}},
         {}},
        {"... and the next consistent one opens",
         {{100.1, 5.1}, {100.6, 5.6}, {100.7, 5.7}, {100.8, 5.8}},
         5.8},
        {"a step 25 ms plus a quarter too long", {{100.1, 5.1}, {100.2, 5.251}}, {}},
        {"a step just within the pace", {{100.1, 5.1}, {100.2, 5.249}}, 5.249},
        {"a step 25 ms plus a quarter too short", {{100.1, 5.1}, {100.2, 5.149}}, {}},
        {"audio beyond where it could have got since arming", {{100.1, 5.21}, {100.2, 5.31}}, {}},
        {"audio more than 50 ms before the asked position", {{100.1, 4.8}, {100.2, 4.9}, {100.3, 5.0}}, {}},
        {"audio within 50 ms before it", {{100.1, 4.86}, {100.2, 4.96}, {100.3, 5.06}}, 5.06},
    };
    for (const auto& c : cases) {
        AudioClockGate gate;
        gate.arm(100.0, 5.0);
        std::optional<double> opened;
        for (const auto& [wall, pos] : c.events)
            if (const auto p = gate.feed(wall, pos))
                opened = p;
        EXPECT_EQ(opened, c.opensAt) << c.what;
        // The gate disarms when it opens and otherwise stays armed.
        EXPECT_EQ(gate.armed, !c.opensAt) << c.what;
    }

    // A gate that was never armed returns nothing, even for events that keep perfect pace.
    AudioClockGate disarmed;
    EXPECT_EQ(disarmed.feed(1.0, 1.0), std::nullopt);
    EXPECT_EQ(disarmed.feed(1.1, 1.1), std::nullopt);
}

TEST(AudioClockGate, fallsBackToTheLastPlausiblePositionOrTheAskedOne) {
    const struct {
        const char* what;
        std::optional<std::pair<double, double>> event;
        double fallback;
    } cases[] = {
        {"no events", {}, 5.0},
        {"a lone event ahead", std::pair{100.1, 5.1}, 5.1},
        {"an event just behind the asked position", std::pair{100.1, 4.97}, 5.0},
        {"an event too far behind", std::pair{100.1, 4.9}, 5.0},
        {"an event beyond any possible progress", std::pair{100.1, 7.2}, 5.0},
    };
    // At wall 102.0 s, the fallback takes an event ahead of the asked 5.0 s. An event behind it,
    // even 4.97 within the streak's 50 ms, gives the asked 5.0, and so does the 7.2 that no 0.1 s
    // of playback could reach.
    for (const auto& c : cases) {
        AudioClockGate gate;
        gate.arm(100.0, 5.0);
        if (c.event)
            gate.feed(c.event->first, c.event->second);
        EXPECT_DOUBLE_EQ(gate.fallback(102.0), c.fallback) << c.what;
        // Falling back disarms the gate, as an opening does.
        EXPECT_FALSE(gate.armed) << c.what;
    }
}

// Playback events as the guide player would send them, at times after the start.
void sendEvents(PracticeRig& rig, double armWall, const std::vector<std::pair<double, double>>& afterAndPos) {
    // Each event's wall time is armWall plus its delay, so the gate sees exactly the pace that the
    // delays and positions describe.
    for (const auto& [after, pos] : afterAndPos)
        rig.guide().fake->sendPlaybackEvent(
            PlaybackEvent{ProcessingState::ready, pos, armWall + after, 30.0});
}

TEST(PracticeClock, holdsUntilTheGuideIsHeardThenRunsFromItsPosition) {
    PracticeRig rig;
    rig.make(testing::evenNotes(20));
    rig.prepare();
    rig.startReports();
    ASSERT_TRUE(rig.start());
    // Starting holds the clock yet sends the guide exactly one unpause.
    EXPECT_TRUE(rig.engine->clockHeld());
    EXPECT_EQ(rig.guide().count(QStringLiteral("set pause=no")), 1);

    rig.runUntil([&] { return !rig.engine->clockHeld(); });
    const double opened = rig.engine->position();
    EXPECT_GT(opened, 0.0);
    EXPECT_LE(opened, 0.15) << "the second report opens it";
    // On opening, the clock's base is taken from the guide's position, not from elapsed time.
    EXPECT_NEAR(rig.engine->clockBaseSec(), rig.guide().positionSec(), 1e-6);

    rig.startTicks();
    rig.runFor(1.0);
    // With ticks running, drift correction keeps the clock within 20 ms of the guide over a
    // second.
    EXPECT_NEAR(rig.engine->position(), rig.guide().positionSec(), 0.02);
}

TEST(PracticeClock, opensWithoutEventsAfter2000msAtTheAskedPosition) {
    PracticeRig rig;
    rig.make(testing::evenNotes(20));
    rig.prepare();
    rig.engine->beginScrub();
    // Scrubbing to 4.0 s before the start makes 4.0 the position the gate is armed for.
    rig.engine->scrubTo(4.0);
    testing::run(*rig.clock, rig.engine->endScrub());
    ASSERT_TRUE(rig.start());

    rig.runFor(1.999);
    EXPECT_TRUE(rig.engine->clockHeld());
    // No report ever arrives, so the 2000 ms fallback opens the clock exactly at 2.0 s; 1 ms
    // earlier it is still held.
    rig.runFor(0.001);
    EXPECT_FALSE(rig.engine->clockHeld());
    EXPECT_DOUBLE_EQ(rig.engine->position(), 4.0);
    EXPECT_TRUE(rig.engine->voiceBytes().isEmpty()) << "no silence: the audio came as asked";
}

TEST(PracticeClock, aLateOpeningGivesTheTakeItsSilenceWithinTheCap) {
    PracticeRig rig;
    rig.make(testing::evenNotes(20, 400.0));
    rig.prepare();
    ASSERT_TRUE(rig.start());
    const double armWall = rig.engine->gate().armWall;
    sendEvents(rig, armWall, {{0.25, 0.25}, {0.3, 0.3}});
    EXPECT_FALSE(rig.engine->clockHeld());
    EXPECT_DOUBLE_EQ(rig.engine->position(), 0.3);
    // 26,460 bytes are 13,230 two-byte samples, which matches 0.3 s at 44,100 samples per second.
    EXPECT_EQ(rig.engine->voiceBytes().size(), 26'460) << "13,230 samples of silence";

    // A skip of the long intro fills the take past its cap; a later late opening adds nothing.
    testing::run(*rig.clock, rig.engine->skipIntro());
    const qsizetype skipped = rig.engine->voiceBytes().size();
    ASSERT_GT(skipped, 26'460'000 - 26'460);
    testing::run(*rig.clock, rig.engine->pausePlayback());
    testing::run(*rig.clock, rig.engine->resumePlayback());
    // Pausing and resuming arms the gate again, so two more consistent reports are needed to open
    // it.
    ASSERT_TRUE(rig.engine->clockHeld());
    sendEvents(rig, rig.engine->gate().armWall, {{0.25, 397.25}, {0.3, 397.3}});
    EXPECT_FALSE(rig.engine->clockHeld());
    // This second late opening adds no silence, because the skip has already filled the take past
    // its cap.
    EXPECT_EQ(rig.engine->voiceBytes().size(), skipped);
}

TEST(PracticeClock, pullsTheClockTowardsTheGuidesPositions) {
    const struct {
        const char* what;
        double ahead;
        double moves; // how far the clock moves
    } cases[] = {
        {"0.1 s ahead moves it a fifth of the way", 0.1, 0.02},
        {"0.1 s behind likewise", -0.1, -0.02},
        {"0.19 s ahead still only pulls", 0.19, 0.038},
        {"0.25 s ahead sets it to the guide", 0.25, 0.25},
        {"0.25 s behind likewise", -0.25, -0.25},
    };
    // Below 0.25 s of difference, the clock moves a fifth of the way (0.1 → 0.02, 0.19 → 0.038).
    // At 0.25 s it is set to the guide's position outright.
    for (const auto& c : cases) {
        PracticeRig rig;
        rig.make(testing::evenNotes(20));
        rig.prepare();
        ASSERT_TRUE(rig.start());
        sendEvents(rig, rig.engine->gate().armWall, {{0.05, 0.05}, {0.1, 0.1}});
        ASSERT_FALSE(rig.engine->clockHeld());
        rig.runFor(0.5);
        // The guide's position is placed relative to the clock's reading half a second after
        // opening, so the difference is exactly c.ahead.
        const double now = rig.engine->clockBaseSec() + 0.5;
        rig.guide().fake->sendPosition(now + c.ahead);
        // A single tick applies one correction, so the result shows exactly one step of the pull.
        rig.engine->tick();
        EXPECT_NEAR(rig.engine->position(), now + c.moves, 1e-6) << c.what;
    }
}

TEST(PracticeClock, leavesTheClockAloneWhilePausedHeldOrEnding) {
    PracticeRig rig;
    rig.make(testing::evenNotes(20));
    rig.prepare();
    ASSERT_TRUE(rig.start());
    rig.guide().fake->sendPosition(1.0);
    // While the clock is held, a position report leaves the base at 0.
    EXPECT_DOUBLE_EQ(rig.engine->clockBaseSec(), 0.0) << "held";

    sendEvents(rig, rig.engine->gate().armWall, {{0.05, 0.05}, {0.1, 0.1}});
    testing::run(*rig.clock, rig.engine->pausePlayback());
    const double base = rig.engine->clockBaseSec();
    rig.guide().fake->sendPosition(3.0);
    EXPECT_DOUBLE_EQ(rig.engine->clockBaseSec(), base) << "paused";

    testing::run(*rig.clock, rig.engine->resumePlayback());
    sendEvents(rig, rig.engine->gate().armWall, {{0.05, 0.15}, {0.1, 0.2}});
    ASSERT_FALSE(rig.engine->clockHeld());
    // Holding the guide's operations keeps the early stop in its ending stage while a report
    // arrives.
    rig.guide().fake->holdOperations();
    testing::Started stopping(rig.engine->stopEarly());
    const double stopped = rig.engine->clockBaseSec();
    rig.guide().fake->sendPosition(5.0);
    EXPECT_DOUBLE_EQ(rig.engine->clockBaseSec(), stopped) << "ending";
    // Releasing the operations lets the stop complete before the test ends.
    rig.guide().fake->releaseOperations();
    stopping.finish(*rig.clock);
}

// A short part sung until the guide's end finishes the run.
void runToTheGuidesEnd(PracticeRig& rig) {
    // Three even notes keep the part short, so the guide reaches its end during the run.
    rig.make(testing::evenNotes(3));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runUntil([&] { return rig.engine->phase() == PracticePhase::finished; });
}

TEST(PracticeClock, theGuidesEndEndsTheRunAndTheNextRunIsNotEndedByIt) {
    PracticeRig rig;
    runToTheGuidesEnd(rig);
    EXPECT_TRUE(rig.engine->guideEnded());
    EXPECT_TRUE(rig.engine->isFullRun());
    EXPECT_NEAR(rig.engine->position(), 2.8 + 0.8, 0.06) << "the last note's end and the tail";
    ASSERT_EQ(rig.guide().fake->state().processingState, ProcessingState::completed);

    // The retry reloads the guide, so the completed state left from this run must not finish the
    // next one.
    rig.engine->resetForRetry();
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.guide().callsStartingWith(QStringLiteral("load ")).size(), 2)
        << "the guide was loaded again";
    rig.runFor(1.0);
    EXPECT_EQ(rig.engine->phase(), PracticePhase::playing);
    EXPECT_FALSE(rig.engine->guideEnded());
}

// Wraps the start so that it can be held as a task while the guide's operations are paused; the
// bool result is dropped. Taking the shared_ptr by value keeps the engine alive in the coroutine
// frame.
QCoro::Task<void> startRun(std::shared_ptr<PracticeController> engine) {
    QCoro::Task<bool> starting = engine->start();
    co_await starting;
}

TEST(PracticeClock, aCompletedStateLeftFromTheLastRunDoesNotEndTheNextWhenTheReloadFails) {
    PracticeRig rig;
    runToTheGuidesEnd(rig);
    ASSERT_EQ(rig.guide().fake->state().processingState, ProcessingState::completed);

    // The guide cannot be loaded again, so it still stands at its end when the run starts, and
    // reports that end once more before the seek's change comes.
    rig.engine->resetForRetry();
    testing::FakePlayer& guide = *rig.guide().fake;
    guide.failWhen(QStringLiteral("load "));
    // Held operations stop the start at the failing load, so the test can send the stale end
    // before any seek.
    guide.holdOperations();
    testing::Started starting(startRun(rig.engine));
    rig.runUntil([&] { return guide.calls().last().startsWith(QStringLiteral("load ")); });
    guide.releaseOperations();
    ASSERT_TRUE(rig.engine->staleEnd()) << "the failed reload leaves the guide at its end";
    // The seek has not been issued yet, so the completed state sent next arrives ahead of the
    // seek's change.
    ASSERT_FALSE(guide.calls().last().startsWith(QStringLiteral("set time-pos")));
    guide.sendState(PlayerState{true, ProcessingState::completed});
    starting.finish(*rig.clock);

    rig.runFor(1.0);
    // A second later the run is still playing, so the stale end was ignored.
    EXPECT_EQ(rig.engine->phase(), PracticePhase::playing);
    EXPECT_FALSE(rig.engine->guideEnded());
    EXPECT_FALSE(rig.engine->staleEnd()) << "the seek's change clears the mark";
}

} // namespace
} // namespace kiv
