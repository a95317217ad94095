/*
 * Tests RecordingPlayer, the take player, against fake players driven by a manual clock, by
 * reading the command strings each fake player received. The voice player is always the factory's
 * first player. The backing player is created only when the overlay is first switched on. The
 * tests cover backing placement from latency, start time and the singer's shift, reuse and pausing
 * of the backing, rewinding at the end, seeks and volume, and player failures. A separate test
 * covers the helper that turns voice shifts into backing milliseconds.
 */
#include "core/settings/appsettings.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/theme.h"
#include "features/song/screen/recordingplayer.h"
#include "features/song/screen/shiftrow.h"
#include "qtprinters.h"
#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"
#include "testsupport/memorystore.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::FakeFile;
using testing::FakePlayer;
using testing::FakePlayerFactory;
using testing::ManualClock;
using testing::runFor;
using testing::settleEvents;

const QString kVoice = QStringLiteral("/tmp/voice_1.wav");
const QString kBacking = QStringLiteral("/cache/backing.wav");

TEST(VoiceShift, turnsVoiceSecondsIntoBackingMilliseconds) {
    struct Case {
        double autoSec, manualSec, speed;
        int ms;
    };
    // The result is (manual − auto) × speed in milliseconds, e.g. (0.05 − 0) × 0.5 = 25. Half a
    // millisecond comes out as ±1, and equal shifts cancel to 0.
    for (const Case& c : std::vector<Case>{{0.12, 0, 1, -120},
                                           {0, 0.05, 0.5, 25},
                                           {0, 0.0005, 1, 1},
                                           {0.0005, 0, 1, -1},
                                           {0.1, 0.1, 0.8, 0}})
        EXPECT_EQ(VoiceShift::overlaySyncMs(c.autoSec, c.manualSec, c.speed), c.ms)
            << c.autoSec << " " << c.manualSec << " " << c.speed;
}

TEST(TakePlayer, formatsTimesAsMinutesAndTwoDigitSeconds) {
    EXPECT_EQ(RecordingPlayer::fmt(7000), "0:07");
    // Seconds are truncated, so 205.999 s shows as 3:25; negative times show as zero.
    EXPECT_EQ(RecordingPlayer::fmt(205'999), "3:25");
    EXPECT_EQ(RecordingPlayer::fmt(720'000), "12:00");
    EXPECT_EQ(RecordingPlayer::fmt(-5), "0:00");
}

class TakePlayerTest : public ::testing::Test {
protected:
    TakePlayerTest() {
        // Every player the factory makes knows a 2 s voice file and a 60 s backing file.
        factory.prepare = [](FakePlayer& player) {
            player.addFile(kVoice, FakeFile{2.0});
            player.addFile(kBacking, FakeFile{60.0});
        };
    }
    ~TakePlayerTest() override {
        // The take player is destroyed before events are settled, so its queued work runs down
        // within the fixture.
        player.reset();
        settleEvents(*clock);
    }

    // Saves the latency in the store and reloads the settings, so a take made afterwards sees it.
    void latency(int ms) {
        store.setValue("audioLatencyMs", qint64(ms));
        settings.load(store);
    }

    BackingOverlay overlayAt(double startSec, double speed = 1.0) {
        // The pitch value is written as the rubberband pitch-scale, and the volume 0.6 becomes
        // volume=60.
        return BackingOverlay{kBacking, startSec, speed, 1.122462, 0.6};
    }

    RecordingPlayer& make(std::optional<QString> voice, std::optional<BackingOverlay> overlay) {
        // Replaces any earlier take, so the player from an earlier call is destroyed.
        player = std::make_unique<RecordingPlayer>(voice, overlay, factory, settings);
        buildAppTheme().applyTo(player.get());
        settleEvents(*clock);
        return *player;
    }

    FakePlayer& voicePlayer() { return *factory.players().at(0); }
    FakePlayer& backingPlayer() { return *factory.players().at(1); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakePlayerFactory factory{[this] { return clock->nowSec(); }};
    testing::MemoryPreferencesStore store;
    AppSettings settings;
    std::unique_ptr<RecordingPlayer> player;
};

TEST_F(TakePlayerTest, placesTheBackingEarlierByTheLatencyAndNeverBeforeItsStart) {
    latency(120);
    RecordingPlayer& take = make(kVoice, overlayAt(10));
    EXPECT_EQ(take.autoMs(), 120);
    // Start 10 s minus 120 ms latency gives 9880 ms; 1.5 s into the take gives 11 380 ms.
    EXPECT_EQ(take.backingPosMs(0), 9880);
    EXPECT_EQ(take.backingPosMs(1500), 11380);
    EXPECT_EQ(take.shiftRow()->valueText(), "авто");
    EXPECT_EQ(take.shiftCaption()->text(), "авто: задержка звука 120 мс · Подгоняй на слух под минус");
    EXPECT_EQ(take.durationText(), "0:02");

    RecordingPlayer& early = make(kVoice, overlayAt(0.05));
    // 50 ms minus 120 ms would be before the backing's start, so the result is held at 0.
    EXPECT_EQ(early.backingPosMs(0), 0);
}

TEST_F(TakePlayerTest, theSingersShiftCountsInTheBackingsTime) {
    RecordingPlayer& take = make(kVoice, overlayAt(4, 0.5));
    EXPECT_EQ(take.shiftRow()->valueText(), "как записано");
    EXPECT_EQ(take.shiftCaption()->text(), "Подгоняй на слух под минус");
    take.nudgeVoice(50);
    // The singer's 50 ms counts at the backing's half speed as 25 ms, and the take's 1000 ms
    // becomes 500 ms of backing.
    EXPECT_EQ(take.syncMs(), 25);
    EXPECT_EQ(take.backingPosMs(1000), 4000 + 500 + 25);
    EXPECT_EQ(take.shiftRow()->valueText(), "позже на 50 мс");
    // The shift is clamped: −4 000 000 ms is kept at −3 600 000.
    take.nudgeVoice(-4'000'000);
    EXPECT_EQ(take.laterMs(), -3'600'000);
    take.setLater(0);
    EXPECT_EQ(take.syncMs(), 0);
}

TEST_F(TakePlayerTest, theOverlayMakesTheBackingOnceAndSwitchingItOffPausesOnlyIt) {
    latency(120);
    RecordingPlayer& take = make(kVoice, overlayAt(10));
    // Only the voice player exists until the overlay is switched on.
    ASSERT_EQ(factory.players().size(), 1u);
    take.toggle();
    settleEvents(*clock);
    voicePlayer().report();
    settleEvents(*clock);
    ASSERT_TRUE(take.playing());

    take.overlayBox()->setChecked(true);
    settleEvents(*clock);
    ASSERT_EQ(factory.players().size(), 2u);
    const QStringList setUp = backingPlayer().calls();
    EXPECT_EQ(setUp.first(), "load " + kBacking);
    EXPECT_TRUE(setUp.contains("set af=rubberband=pitch-scale=1.122462"));
    EXPECT_TRUE(setUp.contains("set volume=60.000000"));
    // Set-up ends by seeking the backing to the latency-corrected position and unpausing it,
    // because the voice is already playing.
    EXPECT_EQ(setUp.mid(setUp.size() - 2), QStringList({"set time-pos=9.880000", "set pause=no"}));

    const qsizetype voiceCalls = voicePlayer().calls().size();
    // Switching the overlay off pauses only the backing and sends the voice nothing.
    take.overlayBox()->setChecked(false);
    settleEvents(*clock);
    EXPECT_EQ(backingPlayer().calls().last(), "set pause=yes");
    EXPECT_EQ(voicePlayer().calls().size(), voiceCalls);
    EXPECT_TRUE(take.playing());

    take.overlayBox()->setChecked(true);
    settleEvents(*clock);
    // Switching the overlay back on reuses the existing backing player instead of making a third
    // one.
    EXPECT_EQ(factory.players().size(), 2u);
    EXPECT_EQ(backingPlayer().calls().last(), "set pause=no");

    // The play button's pause stops the backing with the voice.
    take.toggle();
    settleEvents(*clock);
    EXPECT_EQ(voicePlayer().calls().last(), "set pause=yes");
    EXPECT_EQ(backingPlayer().calls().last(), "set pause=yes");
}

TEST_F(TakePlayerTest, playingToTheEndRewindsAndRealignsTheBacking) {
    latency(120);
    RecordingPlayer& take = make(kVoice, overlayAt(10));
    take.overlayBox()->setChecked(true);
    settleEvents(*clock);
    take.toggle();
    settleEvents(*clock);
    // The clock runs 2.5 s, past the 2 s take, before the player reports its position.
    runFor(*clock, 2'500'000);
    voicePlayer().report(); // the take has played to its end
    settleEvents(*clock);
    EXPECT_FALSE(take.playing());
    EXPECT_EQ(take.positionMs(), 0);
    // The voice file is loaded a second time when the end is reached, while the backing is paused
    // and put back at 9.88 s.
    EXPECT_EQ(voicePlayer().calls().count("load " + kVoice), 2);
    const QStringList afterEnd =
        backingPlayer().calls().mid(backingPlayer().calls().lastIndexOf("set pause=no"));
    EXPECT_TRUE(afterEnd.contains("set pause=yes"));
    EXPECT_EQ(afterEnd.last(), "set time-pos=9.880000");

    // Play again: from the start of the take, with the backing at the take's start.
    const qsizetype backingBefore = backingPlayer().calls().size();
    take.toggle();
    settleEvents(*clock);
    // Playing again needs no further load, because the take is already at its start.
    EXPECT_EQ(voicePlayer().calls().count("load " + kVoice), 2);
    EXPECT_EQ(voicePlayer().calls().last(), "set pause=no");
    EXPECT_EQ(backingPlayer().calls().mid(backingBefore),
              QStringList({"set time-pos=9.880000", "set pause=no"}));
    voicePlayer().report();
    settleEvents(*clock);
    EXPECT_TRUE(take.playing());
    EXPECT_NEAR(voicePlayer().positionSec(), 0, 1e-9);
}

TEST_F(TakePlayerTest, aSeekAndAShiftRealignTheBackingAtOnce) {
    RecordingPlayer& take = make(kVoice, overlayAt(3));
    take.overlayBox()->setChecked(true);
    settleEvents(*clock);
    // The fractional millisecond is dropped, so the voice seeks to 1.234 s and the backing to 3 +
    // 1.234 s.
    take.seekTo(1234.4);
    settleEvents(*clock);
    voicePlayer().report();
    settleEvents(*clock);
    EXPECT_EQ(voicePlayer().calls().last(), "set time-pos=1.234000");
    EXPECT_EQ(backingPlayer().calls().last(), "set time-pos=4.234000");
    // A shift of −10 ms moves the backing at once by the same 10 ms, at speed 1.
    take.nudgeVoice(-10);
    settleEvents(*clock);
    EXPECT_EQ(backingPlayer().calls().last(), "set time-pos=4.224000");
    take.volumeRow()->slider()->setValue(take.volumeRow()->slider()->maximum() / 4);
    settleEvents(*clock);
    EXPECT_EQ(backingPlayer().calls().last(), "set volume=25.000000");
    EXPECT_EQ(take.volumeRow()->percentText(), "25");
}

TEST_F(TakePlayerTest, aVolumeChosenWhileTheBackingLoadsIsTheOneItKeeps) {
    RecordingPlayer& take = make(kVoice, overlayAt(3));
    // Players made from here on hold their operations, so the backing stays at its load until they
    // are released.
    factory.prepare = [](FakePlayer& player) {
        player.addFile(kBacking, FakeFile{60.0});
        player.holdOperations();
    };
    take.overlayBox()->setChecked(true);
    settleEvents(*clock);
    ASSERT_EQ(backingPlayer().calls(), QStringList{"load " + kBacking}) << "still loading";
    take.volumeRow()->slider()->setValue(take.volumeRow()->slider()->maximum() / 4);
    backingPlayer().releaseOperations();
    settleEvents(*clock);
    // The volume chosen during loading is the last one sent after release, so set-up does not
    // overwrite it with the initial 60.
    EXPECT_EQ(backingPlayer().calls().filter("set volume").last(), "set volume=25.000000");
    EXPECT_EQ(take.volumeRow()->percentText(), "25");
}

TEST_F(TakePlayerTest, aClickOnTheSeekBarsGrooveSeeksTheTakeAndTheBackingThere) {
    RecordingPlayer& take = make(kVoice, overlayAt(3));
    take.overlayBox()->setChecked(true);
    take.resize(600, take.sizeHint().height());
    take.show();
    settleEvents(*clock);
    QSlider* bar = take.seekBar();
    // The seek bar works in milliseconds, so a 2 s take has a maximum of 2000.
    ASSERT_EQ(bar->maximum(), 2000);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    settleEvents(*clock);
    const QString seek = voicePlayer().calls().filter("set time-pos").value(0);
    ASSERT_FALSE(seek.isEmpty()) << "the click seeks";
    const double voiceSec = seek.section('=', 1).toDouble();
    // Three quarters across the groove is about 1.5 s; a page step would have moved the bar
    // somewhere else.
    EXPECT_NEAR(voiceSec, 1.5, 0.1) << "where the click was, not a page further";
    EXPECT_EQ(backingPlayer().calls().filter("set time-pos").last(),
              "set time-pos=" + QString::number(3 + voiceSec, 'f', 6));
}

TEST_F(TakePlayerTest, aTakeWithoutVoiceShowsOnlyItsNote) {
    RecordingPlayer& take = make(std::nullopt, overlayAt(3));
    // Without a voice file no player is made, and no overlay box or play button is created.
    EXPECT_TRUE(factory.players().empty());
    EXPECT_EQ(take.overlayBox(), nullptr);
    EXPECT_EQ(take.playButton(), nullptr);
    QStringList texts;
    for (QLabel* label : take.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    EXPECT_EQ(texts, QStringList{"Голос не записался"});
}

TEST_F(TakePlayerTest, failuresOfThePlayersAreIgnored) {
    factory.prepare = [](FakePlayer& player) {
        player.addFile(kVoice, FakeFile{2.0});
        player.failWhen("load " + kBacking);
    };
    // The voice path is not one of the fake files, so the duration stays 0.
    RecordingPlayer& take = make(QStringLiteral("/tmp/missing.wav"), overlayAt(3));
    EXPECT_EQ(take.durationMs(), 0);
    take.overlayBox()->setChecked(true);
    take.toggle();
    settleEvents(*clock);
    // The set-up ended at the failed load; the silent backing still follows the voice.
    const QStringList calls = backingPlayer().calls();
    EXPECT_EQ(calls.first(), "load " + kBacking);
    // After the failed load, set-up sends no speed, volume or filter, but toggling play still
    // seeks the backing to its start.
    EXPECT_FALSE(calls.filter("set speed").size() || calls.filter("set volume").size() ||
                 calls.filter("set af").size());
    EXPECT_TRUE(calls.contains("set time-pos=3.000000"));
}

} // namespace
} // namespace kiv
