// The run clock alone, on test time and a wall clock the test sets: the hold until the guide's
// audio runs, the fallback, and the pull of the guide's positions.
#include "features/song/practicetiming.h"
#include "features/song/runclock.h"
#include "testsupport/manualclock.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {
namespace {

using practicetiming::durationUs;

// The fallback records the position it is given and opens the clock there, as the engine's
// fallback does. `wall` stands for the guide's event stamps, separate from the test time.
struct ClockRig {
    std::shared_ptr<testing::ManualClock> time = std::make_shared<testing::ManualClock>();
    double wall = 1000; // seconds, as the guide stamps its events
    std::vector<double> fallbacks;
    RunClock clock{time, [this] { return wall; },
                   [this](double x) {
                       fallbacks.push_back(x);
                       clock.open(x);
                   }};

    // Test time and wall time advance together, so feed stamps stay in step with the clock.
    void pass(double seconds) {
        testing::runFor(*time, durationUs(seconds));
        wall += seconds;
    }
};

TEST(RunClock, aHeldClockStandsUntilTheGuidesAudioIsSeenToRunThenRunsFromIt) {
    ClockRig rig;
    // Held at 10 s, the clock shows 10 s however much time passes.
    rig.clock.holdForAudio(durationUs(10));
    rig.pass(0.3);
    EXPECT_TRUE(rig.clock.held());
    EXPECT_DOUBLE_EQ(rig.clock.nowSec(), 10);
    EXPECT_EQ(rig.clock.feed(rig.wall, 10.02), std::nullopt);
    // Two reports 0.1 s apart are a single step, not yet proof that the audio runs.
    EXPECT_EQ(rig.clock.feed(rig.wall + 0.1, 10.12), std::nullopt) << "one step is not yet a running audio";
    // A third report, again advancing 0.1 s of position in 0.1 s of wall time, is accepted and
    // returns the guide's position.
    const std::optional<double> at = rig.clock.feed(rig.wall + 0.2, 10.22);
    ASSERT_EQ(at, 10.22);
    rig.clock.open(*at);
    rig.pass(1.5);
    EXPECT_FALSE(rig.clock.held());
    // Opened at 10.22 s, the clock runs on: 10.22 + 1.5 = 11.72.
    EXPECT_NEAR(rig.clock.nowSec(), 11.72, 1e-9);
    rig.pass(2);
    EXPECT_TRUE(rig.fallbacks.empty()) << "an opened clock has no fallback left";
}

TEST(RunClock, opensByTheFallbackOnlyWhileItStillWaits) {
    struct Case {
        const char* what;
        void (*meanwhile)(RunClock&);
        std::vector<double> fallbacks;
        bool held;
    };
    const std::vector<Case> cases{
        {"nothing came", [](RunClock&) {}, {4}, false},
        {"held again by a command", [](RunClock& c) { c.hold(durationUs(7)); }, {}, true},
        {"released", [](RunClock& c) { c.release(); }, {}, false},
        {"waiting stopped while held", [](RunClock& c) { c.stopWaiting(); }, {}, true},
    };
    for (const Case& c : cases) {
        ClockRig rig;
        rig.clock.holdForAudio(durationUs(4));
        rig.pass(1);
        c.meanwhile(rig.clock);
        // kGateFallback counts milliseconds, so this passes its span in seconds, starting 1 s into
        // the hold.
        rig.pass(RunClock::kGateFallback.count() / 1000.0);
        EXPECT_EQ(rig.fallbacks, c.fallbacks) << c.what;
        EXPECT_EQ(rig.clock.held(), c.held) << c.what;
    }
    ClockRig rig;
    rig.clock.holdForAudio(durationUs(4));
    // One millisecond short of the span no fallback fires; the last millisecond brings it, opening
    // at 4 s.
    rig.pass(RunClock::kGateFallback.count() / 1000.0 - 0.001);
    EXPECT_TRUE(rig.fallbacks.empty()) << "not before its time";
    rig.pass(0.001);
    EXPECT_EQ(rig.fallbacks, std::vector<double>{4});
}

TEST(RunClock, followsTheGuidesPositionsByAFifthAndJumpsOnALargeDrift) {
    struct Case {
        double reported; // the guide's position while the clock shows 5
        bool jumps;
        double shown;
    };
    const std::vector<Case> cases{
        {5.1, false, 5.02}, {4.9, false, 4.98}, {5.19, false, 5.038}, {5.21, true, 5.21}, {4.5, true, 4.5},
    };
    for (const Case& c : cases) {
        ClockRig rig;
        rig.clock.runFrom(durationUs(4));
        rig.pass(1);
        // follow reports whether it jumped.
        EXPECT_EQ(rig.clock.follow(c.reported), c.jumps) << c.reported;
        EXPECT_NEAR(rig.clock.nowSec(), c.shown, 1e-6) << c.reported;
        rig.pass(0.5);
        EXPECT_NEAR(rig.clock.nowSec(), c.shown + 0.5, 1e-6) << c.reported << ": it runs on from there";
    }
}

TEST(RunClock, aStoppedClockShowsWhereItStoodAndASetBaseMovesIt) {
    ClockRig rig;
    rig.clock.runFrom(durationUs(2));
    rig.pass(1.25);
    // Stopped at 2 + 1.25 = 3.25 s, the clock stays there.
    rig.clock.stop();
    rig.pass(3);
    EXPECT_DOUBLE_EQ(rig.clock.nowSec(), 3.25);
    rig.clock.hold(durationUs(8));
    // While held, setBase moves the shown position to 9 s, and it stays there as time passes.
    rig.clock.setBase(durationUs(9));
    rig.pass(1);
    EXPECT_DOUBLE_EQ(rig.clock.nowSec(), 9);
    EXPECT_DOUBLE_EQ(rig.clock.baseSec(), 9);
}

} // namespace
} // namespace kiv
