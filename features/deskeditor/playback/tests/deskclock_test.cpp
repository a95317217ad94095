// The playback engine's clock on test time.
#include "features/deskeditor/playback/deskclock.h"
#include "testsupport/manualclock.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kiv {
namespace {

using testing::ManualClock;

constexpr std::int64_t kMsUs = 1000;

struct ClockRig {
    void pass(std::int64_t us) { time.advanceTo(time.nowUs() + us); }

    ManualClock time;
    DeskClock clock{time};
};

TEST(DeskClock, standsAtItsAnchorOrRunsFromItAtItsSpeed) {
    ClockRig rig;
    rig.pass(500 * kMsUs);
    EXPECT_EQ(rig.clock.positionSec(), 0.0) << "stands until started";

    rig.clock.start(3.0);
    rig.pass(1000 * kMsUs);
    EXPECT_DOUBLE_EQ(rig.clock.positionSec(), 4.0);
    // A new tempo goes on from where the clock stands, without a jump.
    rig.clock.setSpeed(0.5, rig.clock.positionSec());
    EXPECT_DOUBLE_EQ(rig.clock.positionSec(), 4.0);
    rig.pass(1000 * kMsUs);
    EXPECT_DOUBLE_EQ(rig.clock.positionSec(), 4.5);

    rig.clock.stop();
    rig.pass(1000 * kMsUs);
    EXPECT_DOUBLE_EQ(rig.clock.positionSec(), 4.5) << "a pause keeps the position";
    EXPECT_FALSE(rig.clock.running());

    // A restart never stands before 0, and its stopwatch starts again from nothing.
    rig.clock.start(1.0);
    rig.pass(300 * kMsUs);
    EXPECT_EQ(rig.clock.sinceStartUs(), 300 * kMsUs);
    rig.clock.hold(-2.0);
    EXPECT_EQ(rig.clock.positionSec(), 0.0);
    EXPECT_EQ(rig.clock.sinceStartUs(), 0);
    rig.pass(300 * kMsUs);
    EXPECT_EQ(rig.clock.positionSec(), 0.0);

    rig.clock.setSpeed(3.0, 0.0);
    EXPECT_EQ(rig.clock.speed(), 2.0);
    rig.clock.setSpeed(0.01, 0.0);
    EXPECT_EQ(rig.clock.speed(), 0.1);
}

TEST(DeskClock, givesEachStartPauseSeekAndDisposalANewGeneration) {
    const struct {
        const char* name;
        std::function<void(DeskClock&)> act;
        bool raises;
    } cases[] = {
        {"restart", [](DeskClock& c) { c.hold(2.0); }, true},
        {"pause", [](DeskClock& c) { c.stop(); }, true},
        {"seek while paused", [](DeskClock& c) { c.moveTo(2.0); }, true},
        {"disposal", [](DeskClock& c) { c.halt(); }, true},
        {"clock taken", [](DeskClock& c) { c.start(2.0); }, false},
        {"tempo", [](DeskClock& c) { c.setSpeed(0.5, 1.0); }, false},
        {"drift followed", [](DeskClock& c) { c.follow(5.0, 1.0, 0.0); }, false},
    };
    for (const auto& c : cases) {
        ClockRig rig;
        rig.clock.start(1.0);
        const std::int64_t before = rig.clock.generation();
        c.act(rig.clock);
        EXPECT_EQ(rig.clock.generation(), before + (c.raises ? 1 : 0)) << c.name;
    }
    // What stands still after each of them.
    ClockRig rig;
    rig.clock.start(1.0);
    rig.clock.halt();
    rig.pass(500 * kMsUs);
    EXPECT_FALSE(rig.clock.running());
    rig.clock.moveTo(7.0);
    EXPECT_EQ(rig.clock.positionSec(), 7.0);
}

TEST(DeskClock, followsTheReferenceByAJumpOrAPull) {
    const struct {
        double speed;
        double leadSec; // the reference ahead of the clock, in editor seconds
        double changeSec;
        bool jumps;
    } cases[] = {
        {1.0, 0.2, 0.3 * 0.2, false},   // pulled 30 % of the way
        {1.0, -0.2, -0.3 * 0.2, false}, // either way
        {1.0, 0.25, 0.3 * 0.25, false}, // up to 0.25 s of wall time
        {1.0, 0.26, 0.26, true},        // just beyond it: a jump
        {1.0, -0.26, -0.26, true},      {1.0, 0.5, 0.5, true}, {0.5, 0.2, 0.2, true}, // 0.4 s of wall time
        {1.0, 0.01, 0.0, false}, // within 15 ms: left alone
        {0.5, 0.01, 0.3 * 0.01, false},
    };
    for (const auto& c : cases) {
        ClockRig rig;
        rig.clock.setSpeed(c.speed, 0.0);
        rig.clock.start(10.0);
        rig.pass(100 * kMsUs);
        const double clockSec = rig.clock.positionSec();
        const double since = 0.004; // the reference was read this long ago
        rig.clock.follow(clockSec + c.leadSec, clockSec, since);
        const double expected = c.jumps ? clockSec + c.leadSec + since * c.speed : clockSec + c.changeSec;
        EXPECT_NEAR(rig.clock.positionSec(), expected, 1e-12) << "speed " << c.speed << " lead " << c.leadSec;
        EXPECT_EQ(rig.clock.sinceStartUs() == 0, c.jumps) << "a jump starts the clock anew";
    }
}

TEST(DeskClock, takesTheMeanOfItsLatencyEstimateAndEachGoodMeasurement) {
    const struct {
        std::vector<double> measuredSec;
        double latencySec;
    } cases[] = {
        {{}, 0.075},
        {{0.04}, (0.075 + 0.04) / 2},
        {{0.04, 0.04}, ((0.075 + 0.04) / 2 + 0.04) / 2},
        {{0.0}, 0.0375},
        {{-0.03}, 0.0375}, // a little early: no latency
        {{-0.06}, 0.075},  // a bad measurement
        {{0.49}, (0.075 + 0.49) / 2},
        {{0.5}, 0.075}, // a bad measurement
    };
    for (const auto& c : cases) {
        ClockRig rig;
        for (const double measured : c.measuredSec)
            rig.clock.measuredStart(measured);
        EXPECT_DOUBLE_EQ(rig.clock.latencySec(), c.latencySec)
            << c.measuredSec.size() << " measurements, the first "
            << (c.measuredSec.empty() ? 0 : c.measuredSec[0]);
    }

    // A start by the estimate runs from the anchor plus what the sound has played since.
    ClockRig rig;
    rig.clock.setSpeed(0.5, 2.0);
    rig.clock.startByLatency(0.175);
    EXPECT_DOUBLE_EQ(rig.clock.positionSec(), 2.0 + 0.1 * 0.5);
    EXPECT_TRUE(rig.clock.running());
    rig.clock.hold(2.0);
    rig.clock.startByLatency(0.05);
    EXPECT_DOUBLE_EQ(rig.clock.positionSec(), 2.0) << "never before the anchor";
}

TEST(DeskClock, remembersTheOutputAPlayerStillHeldAfterASeek) {
    const struct {
        double speed;
        double targetSec;
        std::optional<double> reportedSec;
        std::optional<double> heldSec; // none: the reading says nothing of that
    } cases[] = {
        {1.0, 5.0, 4.8, 0.2},
        {0.5, 5.0, 4.8, 0.4}, // in wall seconds
        {1.0, 5.0, 5.0, 0.0},
        {1.0, 5.0, 5.1, std::nullopt}, // ahead of the target
        {1.0, 5.0, 4.4, std::nullopt}, // further behind than any output holds
        {1.0, -1.0, -1.2, std::nullopt},
        {1.0, 5.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ClockRig rig;
        rig.clock.setSpeed(c.speed, 0.0);
        ASSERT_TRUE(rig.clock.noteHeldOutput(1.0, 0.9));
        const double before = rig.clock.heldOutputSec();
        EXPECT_EQ(rig.clock.noteHeldOutput(c.targetSec, c.reportedSec), c.heldSec.has_value()) << c.targetSec;
        EXPECT_NEAR(rig.clock.heldOutputSec(), c.heldSec.value_or(before), 1e-12) << c.targetSec;
    }
}

} // namespace
} // namespace kiv
