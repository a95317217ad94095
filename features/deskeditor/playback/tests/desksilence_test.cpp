// The silent output stream: its chain of switches over the players, and its idle timer, on test
// time.
#include "features/deskeditor/playback/desksilence.h"
#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"
#include "testsupport/testtasks.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// Two players, and a stream part over them that counts its idle calls.
struct SilenceRig {
    // Each player's calls to the stream and its output, in order.
    QStringList switches(size_t i) const {
        QStringList out;
        for (const QString& call : fakes[i]->calls())
            if (call.startsWith(QLatin1String("set audio-stream-silence")) ||
                call == QLatin1String("command ao-reload"))
                out.append(call);
        return out;
    }

    ManualClock time;
    std::vector<std::shared_ptr<FakePlayer>> fakes{std::make_shared<FakePlayer>(),
                                                   std::make_shared<FakePlayer>()};
    bool gone = false;
    int idles = 0;
    DeskSilence silence{time, [this] { return std::vector<DeskPlayer>(fakes.begin(), fakes.end()); },
                        [this] { return gone; }, [this] { ++idles; }};
};

const QStringList kOn{"set audio-stream-silence=yes", "command ao-reload"};
const QStringList kOff{"set audio-stream-silence=no", "command ao-reload"};

TEST(DeskSilence, switchesEachPlayerAndReopensItsOutputOnlyWhenTheStreamChanges) {
    SilenceRig rig;
    EXPECT_FALSE(rig.silence.wanted());
    run(rig.time, rig.silence.set(true));
    EXPECT_TRUE(rig.silence.wanted());
    run(rig.time, rig.silence.set(true));
    EXPECT_EQ(rig.switches(0), kOn) << "already on";
    EXPECT_EQ(rig.switches(1), kOn);
    run(rig.time, rig.silence.set(false));
    EXPECT_EQ(rig.switches(1), kOn + kOff);
}

TEST(DeskSilence, runsQueuedSwitchesOneAfterTheOtherAsWantedWhenEachRuns) {
    const struct {
        const char* name;
        std::vector<bool> asked; // in quick succession, the first held on the players
        QStringList applied;
    } cases[] = {
        {"on, off", {true, false}, kOn + kOff},
        // By the time the second runs the stream is on and wanted on: the later ones do nothing.
        {"on, off, on", {true, false, true}, kOn},
        {"on, off, on, off", {true, false, true, false}, kOn + kOff},
        // The second runs as the stream is wanted then, off, whatever it was asked.
        {"on, on, off", {true, true, false}, kOn + kOff},
    };
    for (const auto& c : cases) {
        SilenceRig rig;
        for (const auto& fake : rig.fakes)
            fake->holdOperations();
        std::vector<std::unique_ptr<Started>> switching;
        for (const bool on : c.asked)
            switching.push_back(std::make_unique<Started>(rig.silence.set(on)));
        settleEvents(rig.time);
        EXPECT_EQ(rig.switches(0), QStringList{"set audio-stream-silence=yes"})
            << c.name << ": only the first runs";
        for (const auto& fake : rig.fakes)
            fake->releaseOperations();
        for (const auto& each : switching)
            each->finish(rig.time);
        EXPECT_EQ(rig.switches(0), c.applied) << c.name;
        EXPECT_EQ(rig.switches(1), c.applied) << c.name;
    }
}

TEST(DeskSilence, aFailingSwitchBlocksNoLaterOneAndNothingRunsOnceTheEngineIsGone) {
    {
        SilenceRig rig;
        rig.fakes[0]->failWhen(QStringLiteral("command ao-reload"));
        rig.fakes[1]->failWhen(QStringLiteral("set audio-stream-silence"));
        run(rig.time, rig.silence.set(true));
        run(rig.time, rig.silence.set(false));
        EXPECT_EQ(rig.switches(0), kOn + kOff);
        EXPECT_EQ(rig.switches(1), kOn + kOff);
    }
    {
        SilenceRig rig;
        rig.fakes[0]->holdOperations();
        Started switching(rig.silence.set(true));
        settleEvents(rig.time);
        rig.gone = true;
        rig.fakes[0]->releaseOperations();
        switching.finish(rig.time);
        EXPECT_EQ(rig.switches(0), kOn) << "the player it had begun";
        EXPECT_TRUE(rig.switches(1).isEmpty()) << "stops when the engine goes";
        run(rig.time, rig.silence.set(false));
        EXPECT_EQ(rig.switches(0), kOn);
    }
}

TEST(DeskSilence, releasesTheStream75SecondsAfterThePauseThatArmedItLast) {
    SilenceRig rig;
    rig.silence.armIdle();
    runFor(rig.time, 100'000'000); // µs
    EXPECT_EQ(rig.idles, 0) << "not wanted: nothing to release";

    run(rig.time, rig.silence.set(true));
    rig.silence.armIdle();
    runFor(rig.time, 30'000'000);
    rig.silence.armIdle(); // a seek while paused starts the wait anew
    runFor(rig.time, 74'999'999);
    EXPECT_EQ(rig.idles, 0);
    runFor(rig.time, 1);
    EXPECT_EQ(rig.idles, 1);

    rig.silence.armIdle();
    rig.silence.cancelIdle(); // a play
    runFor(rig.time, 100'000'000);
    EXPECT_EQ(rig.idles, 1);
}

} // namespace
} // namespace kiv
