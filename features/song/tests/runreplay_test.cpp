// A watched run's part alone: its voice's moves against the run, the stored samples it hears at
// a time, and its player.
#include "features/song/runreplay.h"
#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"
#include "testsupport/testtasks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace kiv {
namespace {

// voice reads its time from clock through a copied shared_ptr. Members initialise in declaration
// order, so clock must stay declared before voice.
struct ReplayRig {
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<testing::FakePlayer> voice =
        std::make_shared<testing::FakePlayer>([clock = clock] { return clock->nowSec(); });
};

// The voice path is fixed; the load test expects exactly this path in the player's first call.
Replay storedRun(double autoLatencySec, double voiceLatencySec, QList<PitchSample> samples = {}) {
    Replay replay;
    replay.voicePath = QStringLiteral("/stored/voice.wav");
    replay.autoLatencySec = autoLatencySec;
    replay.voiceLatencySec = voiceLatencySec;
    replay.samples = std::move(samples);
    return replay;
}

// The shift works out as autoLatencySec minus the "later" offset. The offset starts at 0.2 - 0.1 =
// 0.1 s and is clamped to ±1 s. A step of 2.0 from 0.1 gives 1.0, so the shift is 0.2 - 1.0 =
// -0.8. A step of -1.9 then gives -0.9, so the shift is 1.1. A value to save appears only when the
// shift differs from the stored voice latency, 0.1.
TEST(RunReplay, movesTheVoiceWithinASecondAndOffersTheShiftThatDiffersFromTheStoredOne) {
    ReplayRig rig;
    RunReplay replay(storedRun(0.2, 0.1), rig.voice);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        double step; // NaN: a reset
        bool moved;
        int laterMs;
        double shift;
        std::optional<double> toSave;
    } steps[] = {
        {"as stored", 0, true, 100, 0.1, std::nullopt},
        {"two seconds later: a second at most", 2.0, true, 1000, -0.8, -0.8},
        {"no number", std::numeric_limits<double>::infinity(), false, 1000, -0.8, -0.8},
        {"back", -1.9, true, -900, 1.1, 1.1},
        {"a reset: the latency it was recorded with", nan, true, 0, 0.2, 0.2},
        {"back at the stored shift, within its epsilon", 0.10005, true, 100, 0.09995, std::nullopt},
    };
    // A NaN step in the table stands for a reset instead of a nudge.
    for (const auto& s : steps) {
        if (std::isnan(s.step))
            replay.reset();
        else
            EXPECT_EQ(replay.nudge(s.step), s.moved) << s.what;
        EXPECT_EQ(replay.laterMs(), s.laterMs) << s.what;
        EXPECT_NEAR(replay.shiftSec(), s.shift, 1e-12) << s.what;
        ASSERT_EQ(replay.latencyToSave().has_value(), s.toSave.has_value()) << s.what;
        if (s.toSave) {
            EXPECT_NEAR(*replay.latencyToSave(), *s.toSave, 1e-12) << s.what;
        }
    }

    // Without a stored run nothing moves and nothing is offered to save, even with a player
    // present.
    RunReplay none(std::nullopt, rig.voice);
    EXPECT_FALSE(none.nudge(0.1));
    EXPECT_EQ(none.shiftSec(), 0);
    EXPECT_EQ(none.latencyToSave(), std::nullopt);
    EXPECT_TRUE(none.samples().empty());
}

// The seek goes to t plus the shift, but never below 0. In case two the offset is -0.5 + 0.8 =
// 0.3, so the shift is -0.3 and 0.2 - 0.3 clamps to 0. In case three, 1.2345674 + 0.3 is written
// with six decimals as 1.534567.
TEST(RunReplay, seeksTheVoiceAheadByItsShiftButNeverBeforeItsStart) {
    const struct {
        double autoLatency, voiceLatency, later, t;
        const char* seek;
    } cases[] = {
        {0.2, 0.1, 0, 4.0, "set time-pos=4.100000"},
        {0.0, 0.5, 0.8, 0.2, "set time-pos=0.000000"}, // the shift is -0.3
        {0.3, 0.3, 0, 1.2345674, "set time-pos=1.534567"},
    };
    for (const auto& c : cases) {
        ReplayRig rig;
        RunReplay replay(storedRun(c.autoLatency, c.voiceLatency), rig.voice);
        replay.nudge(c.later);
        testing::run(*rig.clock, replay.seek(c.t));
        EXPECT_EQ(rig.voice->calls(), QStringList{c.seek}) << c.t;
    }

    ReplayRig rig;
    RunReplay replay(storedRun(0.2, 0.1), rig.voice);
    // Both commands fail from here on; the seek swallows the failure, while pause() passes it on.
    rig.voice->failWhen("set time-pos");
    rig.voice->failWhen("set pause");
    EXPECT_NO_THROW(testing::run(*rig.clock, replay.seek(1.0))) << "a voice that will not move is left";
    EXPECT_THROW(testing::run(*rig.clock, RunReplay(storedRun(0, 0), rig.voice).pause()), PlayerException)
        << "... but its pause fails its caller";
    RunReplay none(std::nullopt, rig.voice);
    const qsizetype calls = rig.voice->calls().size();
    testing::run(*rig.clock, none.seek(1.0));
    testing::run(*rig.clock, none.pause());
    none.play();
    // Running for zero time lets any queued work reach the player before the calls are counted.
    testing::runFor(*rig.clock, 0);
    EXPECT_EQ(rig.voice->calls().size(), calls) << "without a stored run the player is left alone";
}

TEST(RunReplay, loadsTheVoiceAtFullVolumeUnlessItsOwnerWent) {
    for (const bool gone : {false, true}) {
        ReplayRig rig;
        rig.voice->addFile(QStringLiteral("/stored/voice.wav"));
        RunReplay replay(storedRun(0.2, 0.1), rig.voice);
        // The lambda is the owner-gone check: once it answers true, the volume is not set.
        testing::run(*rig.clock, replay.loadVoice([gone] { return gone; }));
        EXPECT_EQ(rig.voice->calls().first(), "load /stored/voice.wav");
        EXPECT_EQ(rig.voice->calls().contains("set volume=100.000000"), !gone) << gone;
    }
    // This rig registers no file, so the load fails.
    ReplayRig rig;
    RunReplay replay(storedRun(0.2, 0.1), rig.voice);
    EXPECT_NO_THROW(testing::run(*rig.clock, replay.loadVoice([] { return false; })))
        << "a voice that cannot be loaded leaves a replay of the pitch";
}

TEST(RunReplay, hearsTheStoredSamplesOfTheLastTwoAndAHalfSecondsAndALivePitchAtMostAFifthOld) {
    // Each sample is 0.125 s apart, with pitch rising 0.01 per step. At 4.0 that gives i = 24 and
    // pitch 60.24.
    QList<PitchSample> stored;
    for (int i = 0; i < 32; ++i) // 1 s to 4.875 s
        stored.append(PitchSample{1.0 + i * 0.125, 60.0 + i * 0.01, 0.3});
    // Appended last, so it is also last in the recent list whenever 2.0 lies inside the window. At
    // 4.0 the window [1.5, 4.0] holds 21 in-order samples plus this one, 22 in all; its pitch of
    // 70 still loses to the sample at 4.0.
    stored.append(PitchSample{2.0, 70.0, 0.3}); // stored out of order: the latest time counts
    const RunReplay replay(storedRun(0.2, 0.1, stored), std::make_shared<testing::FakePlayer>());
    const struct {
        double at;
        double sampleT;
        std::optional<double> pitch;
        double oldest, newest; // of the recent ones; none when oldest > newest
        int count;
    } cases[] = {
        {0.5, RunReplay::kNoSampleSec, std::nullopt, 1, 0, 0},
        {1.0, 1.0, 60.0, 1.0, 1.0, 1},
        {4.0, 4.0, 60.24, 1.5, 4.0, 22}, // 1.5 s is exactly 2.5 s before: still heard
        {5.0, 4.875, 60.31, 2.5, 4.875, 20},
        {5.1, 4.875, std::nullopt, 2.625, 4.875, 19},
        {8.0, 4.875, std::nullopt, 1, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<PitchSample> recent;
        const RunReplay::Heard heard =
            replay.heardBy(c.at, [&](const PitchSample& sample) { recent.push_back(sample); });
        EXPECT_EQ(heard.sampleT, c.sampleT) << c.at;
        ASSERT_EQ(heard.pitch.has_value(), c.pitch.has_value()) << c.at;
        if (c.pitch) {
            EXPECT_NEAR(*heard.pitch, *c.pitch, 1e-9) << c.at;
        }
        ASSERT_EQ(int(recent.size()), c.count) << c.at;
        if (!recent.empty()) {
            EXPECT_EQ(recent.front().time, c.oldest) << c.at;
            // Recent samples keep their stored order, which is why the appended 2.0 sample, not
            // the newest time, comes last for times 2.0 to 4.5.
            EXPECT_EQ(recent.back().time, c.at >= 2.0 && c.at <= 4.5 ? 2.0 : c.newest) << c.at;
        }
    }

    // 0.325 - 0.125 is 0.2 exactly: a sample a fifth of a second old is still live.
    const RunReplay edge(storedRun(0, 0, {PitchSample{0.125, 62, 0.3}}),
                         std::make_shared<testing::FakePlayer>());
    const auto none = [](const PitchSample&) {};
    EXPECT_EQ(edge.heardBy(0.325, none).pitch, 62.0);
    // Just past the boundary the sample is over 0.2 s old, so no pitch is given.
    EXPECT_EQ(edge.heardBy(std::nextafter(0.325, 1.0), none).pitch, std::nullopt);
}

} // namespace
} // namespace kiv
