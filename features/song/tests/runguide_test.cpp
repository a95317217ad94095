// The run's guide alone, on scripted players and test time: the file it renders and replaces, the
// tail it renders, the stale end a new start must not take for the guide's end, and the cue of a
// start.
#include "core/base/usererror.h"
#include "features/song/runguide.h"
#include "features/song/tests/guiderendering.h"
#include "testsupport/clockplayer.h"
#include "testsupport/fakefolders.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/manualclock.h"
#include "testsupport/noteevents.h"
#include "testsupport/testtasks.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace kiv {
namespace {

struct GuideRig {
    GuideRig() { clock->backgroundBusy = testing::guideRenderBusy(folders); }
    ~GuideRig() { clock->backgroundBusy = {}; }

    QStringList guideFiles() const {
        return QDir(folders.temporary()).entryList({QStringLiteral("guide_*.wav")}, QDir::Files);
    }
    void prepare(RunGuide& guide, double lastEnd, double speed, double offsetSec) {
        RunGuide::Render render{{testing::note(64, 0, lastEnd)}, speed, GuideInstrument::tone};
        testing::run(*clock, guide.prepare(render, folders.temporary(), offsetSec, [this] { return gone; }));
    }

    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    testing::FakeKnownFolders folders;
    QHash<QString, testing::FakeFile> files;
    std::shared_ptr<testing::ClockPlayer> player = std::make_shared<testing::ClockPlayer>(clock, files);
    bool gone = false;
};

// The file holds the melody on the run's time line and the tail: kTailSec and the positive part
// of the note offset.
TEST(RunGuide, rendersTheMelodyWithItsTailIntoANewFileThatReplacesTheLast) {
    const struct {
        double lastEnd, speed, offsetSec, tailSec;
    } cases[] = {
        {2.0, 1.0, 0.0, 0.8},
        {2.0, 2.0, 0.3, 1.1},
        {1.5, 1.0, -0.4, 0.8},
    };
    GuideRig rig;
    RunGuide guide(rig.player);
    std::optional<QString> last;
    for (const auto& c : cases) {
        rig.prepare(guide, c.lastEnd, c.speed, c.offsetSec);
        ASSERT_TRUE(guide.path()) << c.offsetSec;
        const QFileInfo file(*guide.path());
        EXPECT_EQ(file.absolutePath(), QDir(rig.folders.temporary()).absolutePath());
        EXPECT_EQ(file.size(), 44 + 2 * std::int64_t(std::ceil((c.lastEnd / c.speed + c.tailSec) * 44100)))
            << c.offsetSec;
        EXPECT_DOUBLE_EQ(guide.renderedTailSec(5.0), c.tailSec) << "the rendered tail, whatever is asked";
        EXPECT_EQ(rig.player->callsStartingWith("load ").last(), "load " + *guide.path());
        EXPECT_EQ(rig.guideFiles(), QStringList{file.fileName()}) << "the last file went";
        EXPECT_NE(guide.path(), last);
        last = guide.path();
    }
    guide.deleteFile();
    EXPECT_EQ(guide.path(), std::nullopt);
    EXPECT_TRUE(rig.guideFiles().isEmpty());
}

TEST(RunGuide, theTailBeforeAnyRenderingIsFixedByItsFirstQuestion) {
    GuideRig rig;
    RunGuide guide(rig.player);
    EXPECT_DOUBLE_EQ(guide.renderedTailSec(0.5), 1.3);
    EXPECT_DOUBLE_EQ(guide.renderedTailSec(0.0), 1.3);
    rig.prepare(guide, 1.0, 1.0, -0.2);
    EXPECT_DOUBLE_EQ(guide.renderedTailSec(0.5), 0.8);
}

// A rendering whose owner went meanwhile, or whose file the disk refuses, leaves the guide as it
// was: the new file goes, the old one stays loaded.
TEST(RunGuide, aRenderingAbandonedOrRefusedLeavesTheGuideAsItWas) {
    const struct {
        const char* what;
        bool gone;
        bool diskFull;
        const char* thrown; // none: nothing is thrown
    } cases[] = {
        {"the owner went", true, false, nullptr},
        {"the disk is full", false, true, "файл больше, чем позволяет система"},
    };
    for (const auto& c : cases) {
        GuideRig rig;
        RunGuide guide(rig.player);
        rig.prepare(guide, 1.0, 1.0, 0.0);
        const QString first = *guide.path();
        rig.gone = c.gone;
        std::optional<QString> thrown;
        try {
            const std::optional<testing::FileSizeLimit> limit =
                c.diskFull ? std::optional<testing::FileSizeLimit>(std::in_place, 4096) : std::nullopt;
            rig.prepare(guide, 3.0, 1.0, 0.0);
        } catch (const UserError& error) {
            thrown = error.message();
        }
        EXPECT_EQ(thrown, c.thrown ? std::optional<QString>(QString::fromUtf8(c.thrown)) : std::nullopt)
            << c.what;
        EXPECT_EQ(guide.path(), first) << c.what;
        EXPECT_EQ(rig.guideFiles(), QStringList{QFileInfo(first).fileName()}) << c.what;
        EXPECT_EQ(rig.player->callsStartingWith("load "), QStringList{"load " + first}) << c.what;
    }
}

// A guide played to its end and cued again may report that end once more before its seek has
// arrived: that report is stale, and the first one that is not an end clears the mark.
TEST(RunGuide, anEndLeftFromTheLastRunIsNotTheGuidesEnd) {
    using enum ProcessingState;
    const struct {
        const char* what;
        bool reloadFails; // the guide stays at its end when it is cued
        ProcessingState states[3];
        bool ends[3];
    } cases[] = {
        {"cued from its end", true, {completed, ready, completed}, {false, false, true}},
        {"reloaded at the start", false, {completed, ready, completed}, {true, false, true}},
        {"a stale mark outlasts repeated ends", true, {completed, completed, loading}, {false, false, false}},
    };
    for (const auto& c : cases) {
        GuideRig rig;
        RunGuide guide(rig.player);
        rig.prepare(guide, 0.5, 1.0, 0.0);
        const std::shared_ptr<testing::FakePlayer> fake = rig.player->fake;
        testing::run(*rig.clock, fake->play());
        testing::runFor(*rig.clock, 2'000'000);
        ASSERT_TRUE(guide.completed()) << c.what;
        if (c.reloadFails)
            fake->failWhen("load ");
        testing::run(*rig.clock, guide.cueAt(0, [] { return false; }));
        EXPECT_EQ(guide.staleEnd(), c.reloadFails) << c.what;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(guide.endsWith(PlayerState{true, c.states[i]}), c.ends[i]) << c.what << ", state " << i;
    }
}

// The cue of a start: an ended guide is loaded again, then its volume and the start, to the
// microsecond; a failure there is no failure of the start, and an owner gone after the reload
// leaves the rest undone.
TEST(RunGuide, cuesAStartWithItsVolumeAndPositionAndIgnoresItsFailures) {
    const struct {
        const char* what;
        bool atEnd;
        bool gone;
        const char* failing; // a call that fails
        QStringList calls;   // after the render's load
    } cases[] = {
        {"at its start", false, false, nullptr, {"set volume=40.000000", "set time-pos=1.234568"}},
        {"at its end", true, false, nullptr, {"load", "set volume=40.000000", "set time-pos=1.234568"}},
        {"owner gone", true, true, nullptr, {"load"}},
        {"volume refused", false, false, "set volume", {"set volume=40.000000"}},
        {"seek refused", false, false, "set time-pos", {"set volume=40.000000", "set time-pos=1.234568"}},
    };
    for (const auto& c : cases) {
        GuideRig rig;
        RunGuide guide(rig.player);
        rig.prepare(guide, 0.5, 1.0, 0.0);
        const std::shared_ptr<testing::FakePlayer> fake = rig.player->fake;
        if (c.atEnd) {
            testing::run(*rig.clock, fake->play());
            testing::runFor(*rig.clock, 2'000'000);
        }
        guide.presetVolume(0.4);
        if (c.failing)
            fake->failWhen(c.failing);
        const qsizetype before = fake->calls().size();
        const bool gone = c.gone;
        EXPECT_NO_THROW(testing::run(*rig.clock, guide.cueAt(1.2345675, [gone] { return gone; }))) << c.what;
        QStringList calls;
        for (const QString& call : fake->calls().mid(before))
            if (call.startsWith("set ") || call.startsWith("load "))
                calls.append(call.startsWith("load ") ? QStringLiteral("load") : call);
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// The volume is kept even when the player refuses it: the next cue sets it again. A refused seek
// or volume goes to the caller.
TEST(RunGuide, keepsAVolumeThePlayerRefused) {
    GuideRig rig;
    RunGuide guide(rig.player);
    rig.prepare(guide, 0.5, 1.0, 0.0);
    rig.player->fake->failWhen("set volume=30");
    EXPECT_THROW(testing::run(*rig.clock, guide.setVolume(0.3)), PlayerException);
    EXPECT_DOUBLE_EQ(guide.volume(), 0.3);
    rig.player->fake->failWhen("set time-pos");
    EXPECT_THROW(testing::run(*rig.clock, guide.seek(2.5)), PlayerException)
        << "a seek's failure is the caller's";
}

// The engine hears the guide's positions and states, and its playback events only when asked.
TEST(RunGuide, passesOnWhatThePlayerReportsUntilItStopsListening) {
    for (const bool events : {true, false}) {
        GuideRig rig;
        RunGuide guide(rig.player);
        int positions = 0, states = 0, playbackEvents = 0;
        std::function<void(const PlaybackEvent&)> onEvent;
        if (events)
            onEvent = [&](const PlaybackEvent&) { ++playbackEvents; };
        guide.listen([&](double) { ++positions; }, [&](const PlayerState&) { ++states; }, onEvent);
        rig.player->fake->sendPosition(1.0);
        rig.player->fake->sendState(PlayerState{true, ProcessingState::ready});
        rig.player->fake->sendPlaybackEvent(PlaybackEvent{});
        EXPECT_EQ(positions, 1);
        EXPECT_EQ(states, 1);
        EXPECT_EQ(playbackEvents, events ? 1 : 0);
        guide.stopListening();
        rig.player->fake->sendPosition(2.0);
        rig.player->fake->sendState(PlayerState{false, ProcessingState::ready});
        rig.player->fake->sendPlaybackEvent(PlaybackEvent{});
        EXPECT_EQ(positions + states + playbackEvents, events ? 3 : 2) << "nothing after the stop";
    }
}

} // namespace
} // namespace kiv
