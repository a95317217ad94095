// The run's backing alone, on a scripted player and test time: what a load leaves, and how the
// backing follows the run's speed, key, moves and pauses.
#include "features/song/runbacking.h"
#include "testsupport/fakefolders.h"
#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"
#include "testsupport/testtasks.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

// Every load reads `gone` through its owner-gone check, so a test can set it to make a load
// abandon. The player's time comes from the same manual clock.
struct BackingRig {
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<testing::FakePlayer> player =
        std::make_shared<testing::FakePlayer>([clock = clock] { return clock->nowSec(); });
    testing::FakeKnownFolders folders;
    bool gone = false;

    RunBacking::Loaded load(RunBacking& backing, const QString& path) {
        // beginLoad records the chosen path and shown name before the asynchronous load runs.
        backing.beginLoad(path, QStringLiteral("Минус"));
        return testing::run(*clock, backing.load(path, &folders, nullptr, clock, [this] { return gone; }));
    }
};

TEST(RunBacking, aLoadedFileIsTheBackingAndOneThatFailsSaysWhyAndLeavesNone) {
    BackingRig rig;
    rig.player->addFile(QStringLiteral("/m/a.wav"), testing::FakeFile{40.0, 0});
    // The third argument is the speed, so a 40 s file lasts 40 / 0.8 = 50 s of run time.
    RunBacking backing(rig.player, {}, 0.8, 0);

    const RunBacking::Loaded loaded = rig.load(backing, QStringLiteral("/m/a.wav"));
    EXPECT_FALSE(loaded.abandoned);
    EXPECT_EQ(loaded.error, std::nullopt);
    EXPECT_EQ(backing.path(), QStringLiteral("/m/a.wav")) << "without a media service it plays its source";
    EXPECT_EQ(backing.name(), QStringLiteral("Минус"));
    EXPECT_FALSE(backing.cached());
    EXPECT_EQ(rig.player->value("volume"), "80.000000");
    EXPECT_DOUBLE_EQ(*backing.durationSec(), 50.0) << "40 s of file at 0.8 of the speed";

    rig.player->failWhen(QStringLiteral("open /m/bad.wav"));
    // Only the open of this file fails, so the backing from the earlier load is what this failure
    // must clear.
    const RunBacking::Loaded failed = rig.load(backing, QStringLiteral("/m/bad.wav"));
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_TRUE(failed.error->startsWith(QStringLiteral("Не удалось открыть минус (")))
        << failed.error->toStdString();
    EXPECT_TRUE(failed.error->endsWith(QStringLiteral("). Выбери другой файл.")));
    // The failure clears path and name but keeps the chosen source.
    EXPECT_EQ(backing.path(), std::nullopt);
    EXPECT_EQ(backing.name(), std::nullopt);
    EXPECT_EQ(backing.source(), QStringLiteral("/m/bad.wav")) << "the choice stays shown";
}

// loadOf returns a task without a result so it can be driven by testing::Started. It does not call
// beginLoad, so the caller must call it first.
QCoro::Task<void> loadOf(RunBacking* backing, BackingRig* rig, QString path) {
    QCoro::Task<RunBacking::Loaded> loading =
        backing->load(path, &rig->folders, nullptr, rig->clock, [rig] { return rig->gone; });
    co_await loading;
}

TEST(RunBacking, aVolumeChosenWhileTheBackingLoadsIsTheOneItKeeps) {
    BackingRig rig;
    const QString path = QStringLiteral("/m/a.wav");
    rig.player->addFile(path, testing::FakeFile{40.0, 0});
    RunBacking backing(rig.player, {}, 1, 0);
    // Holding the player's operations stops the load at its first call, so the volume change can
    // arrive mid-load.
    rig.player->holdOperations();
    backing.beginLoad(path, QStringLiteral("Минус"));
    testing::Started loading(loadOf(&backing, &rig, path));
    ASSERT_EQ(rig.player->calls().size(), 1) << "the load waits for the player";
    testing::Started setting(backing.setVolume(0.25, [] { return false; }));
    rig.player->releaseOperations();
    // The volume set finishes before the load does, and the load must not overwrite the 0.25 with
    // its own volume.
    setting.finish(*rig.clock);
    loading.finish(*rig.clock);
    EXPECT_EQ(backing.path(), path);
    EXPECT_EQ(backing.volume(), 0.25);
    EXPECT_EQ(rig.player->value("volume"), "25.000000");
}

TEST(RunBacking, aLoadWhoseOwnerWentStopsWithoutTakingTheFile) {
    BackingRig rig;
    rig.player->addFile(QStringLiteral("/m/a.wav"));
    RunBacking backing(rig.player, {}, 1, 0);
    // The owner is gone from the start, so the load abandons before taking the file and leaves
    // `loading()` set.
    rig.gone = true;
    const RunBacking::Loaded loaded = rig.load(backing, QStringLiteral("/m/a.wav"));
    EXPECT_TRUE(loaded.abandoned);
    EXPECT_EQ(backing.path(), std::nullopt);
    EXPECT_TRUE(backing.loading()) << "nobody is left to see it end";
}

TEST(RunBacking, followsTheRunsSpeedKeyAndMovesOnlyWithAFile) {
    struct Case {
        double speed;
        int transpose;
        double at;      // run seconds
        double filePos; // backing file seconds
    };
    // Each row's file position is the run position times the speed: 3 × 1 = 3, 10 × 0.8 = 8, 4 ×
    // 1.25 = 5.
    const std::vector<Case> cases{{1.0, 1, 3, 3}, {0.8, 2, 10, 8}, {1.25, -3, 4, 5}};
    for (const Case& c : cases) {
        BackingRig rig;
        rig.player->addFile(QStringLiteral("/m/a.wav"), testing::FakeFile{60.0, 0});
        RunBacking backing(rig.player, {}, c.speed, c.transpose);
        // Without a file nothing but the pause reaches the player.
        testing::run(*rig.clock, backing.configure());
        testing::run(*rig.clock, backing.seekTo(c.at));
        backing.play();
        testing::run(*rig.clock, backing.pause());
        EXPECT_EQ(rig.player->calls(), QStringList{"set pause=yes"}) << c.speed;

        rig.load(backing, QStringLiteral("/m/a.wav"));
        backing.presetVolume(0.5);
        testing::run(*rig.clock, backing.configure());
        EXPECT_EQ(rig.player->value("speed").toDouble(), c.speed);
        EXPECT_EQ(rig.player->value("volume"), "50.000000");
        EXPECT_EQ(rig.player->value("af"),
                  "rubberband=pitch-scale=" + QString::number(std::pow(2, c.transpose / 12.0), 'f', 6));
        testing::run(*rig.clock, backing.seekTo(c.at));
        EXPECT_NEAR(rig.player->value("time-pos").toDouble(), c.filePos, 1e-6) << c.speed;
        backing.play();
        // A zero-length run of the clock lets the queued play call reach the player before its
        // state is read.
        testing::runFor(*rig.clock, 0);
        EXPECT_EQ(rig.player->value("pause"), "no") << c.speed;
        testing::run(*rig.clock, backing.pause());
        EXPECT_EQ(rig.player->value("pause"), "yes") << c.speed;
    }
}

} // namespace
} // namespace kiv
