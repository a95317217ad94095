// Watching a stored run: its voice plays in place of the microphone, its samples feed the live
// marks, and the voice can be moved against the run.
#include "features/song/tests/practicerig.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::moveTo;
using testing::PracticeRig;

// The engine's voice player as the rig's scripted player; dynamic_cast on a reference throws
// std::bad_cast if it is of any other type.
testing::RigPlayer& voiceOf(PracticeRig& rig) {
    return dynamic_cast<testing::RigPlayer&>(*rig.engine->voicePlayer());
}

// The exact text of a seek command with six decimals, as the players' recorded calls are compared.
QString seekText(double seconds) {
    return "set time-pos=" + QString::number(seconds, 'f', 6);
}

// A stored run whose voice is 30 s of silence in the rig's folder.
Replay storedRun(PracticeRig& rig, QList<PitchSample> samples, double autoLatencySec = 0.2,
                 double voiceLatencySec = 0.1) {
    Replay replay;
    replay.songId = QStringLiteral("song");
    replay.autoLatencySec = autoLatencySec;
    replay.voiceLatencySec = voiceLatencySec;
    replay.samples = std::move(samples);
    // The voice file is 30 s of silence.
    replay.voicePath = testing::writeWav(QDir(rig.folders.root()).filePath(QStringLiteral("stored.wav")),
                                         testing::silencePcm(30));
    return replay;
}

PracticeController& makeReplay(PracticeRig& rig, Replay replay,
                               QList<NoteEvent> notes = testing::evenNotes(20), double latencySec = 0) {
    PracticeOptions options;
    options.replay = std::move(replay);
    // Latency defaults to 0 for these replays.
    return rig.make(std::move(notes), options, Difficulty::medium(), latencySec);
}

TEST(PracticeReplay, startsWithoutTheMicrophoneAndSeeksTheVoiceAheadByItsLatency) {
    PracticeRig rig;
    PracticeController& engine = makeReplay(rig, storedRun(rig, {}, 0.2, 0.1));
    rig.prepare();
    // prepare() loads the stored voice exactly once.
    EXPECT_EQ(voiceOf(rig).callsStartingWith("load "), QStringList{"load " + engine.replay()->voicePath});
    EXPECT_EQ(voiceOf(rig).fake->value("volume"), "100.000000");
    // A is set at 4 s, then the position moves to 9 s; start() must still begin from A.
    moveTo(rig, 4.0);
    engine.setA();
    moveTo(rig, 9.0);

    ASSERT_TRUE(rig.start());
    EXPECT_EQ(engine.phase(), PracticePhase::playing);
    EXPECT_DOUBLE_EQ(engine.runStartSec(), 4.0);
    // The voice is sought to A plus the 0.1 s voice latency: 4.0 + 0.1 = 4.1.
    EXPECT_EQ(voiceOf(rig).callsStartingWith("set time-pos"), QStringList{seekText(4.1)});
    EXPECT_EQ(voiceOf(rig).fake->value("pause"), "no");
    EXPECT_EQ(rig.guide().callsStartingWith("set time-pos").last(), seekText(4.0));
    EXPECT_TRUE(engine.clockHeld()) << "the clock still waits for the guide";
    // A replay never starts the microphone.
    EXPECT_TRUE(rig.mic->starts().empty());
    EXPECT_FALSE(rig.mic->streaming());

    // A voice recorded ahead of the run is never sought before its start.
    PracticeRig early;
    // With an auto latency of 0 and a voice latency of 0.5, the voice starts 0.5 s later than the
    // run. The nudge of 0.8 turns that into −0.3, so the shift becomes 0 − 0.3 = −0.3 s.
    PracticeController& atZero = makeReplay(early, storedRun(early, {}, 0.0, 0.5));
    early.prepare();
    atZero.nudgeReplayVoice(0.8);
    ASSERT_TRUE(early.start());
    // The seek to 0 − 0.3 = −0.3 s is clamped to 0.
    EXPECT_EQ(voiceOf(early).callsStartingWith("set time-pos").last(), seekText(0.0));
}

TEST(PracticeReplay, theStoredSamplesFeedTheTrailAndTheLivePitch) {
    PracticeRig rig;
    QList<PitchSample> stored;
    // Thirty-two samples every 0.125 s from 1 s; sample i has pitch 60 + 0.01 i.
    for (int i = 0; i < 32; ++i) // 1 s to 4.875 s
        stored.append(PitchSample{1.0 + i * 0.125, 60.0 + i * 0.01, 0.3});
    PracticeController& engine = makeReplay(rig, storedRun(rig, stored));
    rig.prepare();
    ASSERT_TRUE(rig.start());
    const struct {
        double at;
        std::optional<double> livePitch;
        double liveSampleT;
        double oldest, newest; // of the trail; none when oldest > newest
    } cases[] = {
        {0.5, std::nullopt, -1e9, 1, 0},
        {1.05, 60.0, 1.0, 1.0, 1.0},
        {4.0, 60.24, 4.0, 1.5, 4.0},
        {5.0, 60.31, 4.875, 2.5, 4.875},
        {5.125, std::nullopt, 4.875, 2.625, 4.875}, // the last sample is 0.25 s old
        {8.0, std::nullopt, 4.875, 1, 0},
    };
    // The trail reaches 2.5 s behind the position with no pipeline offset: at 4.0 s it starts at
    // 1.5 s, and at 5.125 s at 2.625 s. At 8.0 s it would start at 5.5 s, past the newest sample
    // at 4.875 s, so it is empty. A sample 0.25 s old shows no live pitch, while one 0.125 s old
    // still does.
    for (const auto& c : cases) {
        moveTo(rig, c.at);
        rig.runFor(2.0); // the held clock opens by its fallback at the asked position
        engine.tick();
        ASSERT_NEAR(engine.position(), c.at, 1e-9);
        if (c.livePitch)
            EXPECT_NEAR(engine.livePitch().value_or(-1), *c.livePitch, 1e-9) << c.at;
        else
            EXPECT_EQ(engine.livePitch(), std::nullopt) << c.at;
        EXPECT_NEAR(engine.liveSampleT(), c.liveSampleT, 1e-9) << c.at;
        if (c.oldest > c.newest) {
            EXPECT_TRUE(engine.recentSamples().empty()) << c.at;
        } else {
            ASSERT_FALSE(engine.recentSamples().empty()) << c.at;
            EXPECT_NEAR(engine.recentSamples().front().time, c.oldest, 1e-9) << c.at;
            EXPECT_NEAR(engine.recentSamples().back().time, c.newest, 1e-9) << c.at;
        }
    }
    EXPECT_TRUE(engine.samples().empty()) << "nothing is stored as sung";
}

TEST(PracticeReplay, judgesTheNotesLiveByTheStoredSamplesAlone) {
    PracticeRig rig;
    // Sung on pitch through the first two notes (0-0.8 s, 1-1.8 s), nothing for the third.
    QList<PitchSample> stored;
    // A sample every 0.05 s from 0 to 1.75 s at 64, the notes' own pitch.
    for (int i = 0; i < 36; ++i)
        stored.append(PitchSample{i * 0.05, 64.0, 0.3});
    // A microphone 2 s late would not have heard the second note yet at 3 s; a stored run has
    // been heard whole.
    PracticeController& engine = makeReplay(rig, storedRun(rig, stored), testing::evenNotes(20), 2.0);
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runUntil([&] { return engine.position() >= 3.0; });
    const auto verdicts = engine.passedNotes().verdicts();
    EXPECT_EQ(verdicts[0], NoteVerdict::finalPass);
    EXPECT_EQ(verdicts[1], NoteVerdict::finalPass);
    // Note 2 (2–2.8 s) has no samples under it, so it is a final miss.
    EXPECT_EQ(verdicts[2], NoteVerdict::finalMiss);
    // No take is recorded during a replay.
    EXPECT_TRUE(engine.voiceBytes().isEmpty());
}

TEST(PracticeReplay, theVoiceFollowsEverySeekPauseAndResume) {
    PracticeRig rig;
    // Both latencies are 0.3, so the voice sits 0.3 s ahead; the notes begin at 10 s.
    PracticeController& engine = makeReplay(rig, storedRun(rig, {}, 0.3, 0.3), testing::evenNotes(5, 10.0));
    rig.prepare();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runFor(2.5);
    testing::RigPlayer& voice = voiceOf(rig);

    ASSERT_TRUE(engine.canSkipIntro());
    testing::run(*rig.clock, engine.skipIntro());
    // The intro skip lands the run at 7.0 s, 3 s before the first note, and the voice at 7.0 +
    // 0.3.
    EXPECT_EQ(voice.callsStartingWith("set time-pos").last(), seekText(7.3));
    EXPECT_TRUE(engine.voiceBytes().isEmpty()) << "no silence for a take that is not recorded";

    rig.runFor(2.5);
    testing::run(*rig.clock, engine.pausePlayback());
    EXPECT_EQ(voice.fake->value("pause"), "yes");
    const double pausedAt = engine.position();
    testing::run(*rig.clock, engine.resumePlayback());
    // Resuming seeks the voice again, to the paused position plus the shift.
    EXPECT_EQ(voice.callsStartingWith("set time-pos").last(), seekText(pausedAt + 0.3));
    EXPECT_EQ(voice.fake->value("pause"), "no");

    rig.runFor(2.5);
    engine.beginScrub();
    rig.runFor(0.1);
    // A drag pauses the voice.
    EXPECT_EQ(voice.fake->value("pause"), "yes");
    engine.scrubTo(8.0);
    testing::run(*rig.clock, engine.endScrub());
    // Released at 8.0 s, the voice goes to 8.0 + 0.3.
    EXPECT_EQ(voice.callsStartingWith("set time-pos").last(), seekText(8.3));
    EXPECT_EQ(voice.fake->value("pause"), "no");
}

TEST(PracticeReplay, endsByPausingTheVoiceWithoutTakeScoreOrPracticeTime) {
    PracticeRig rig;
    QList<PitchSample> stored;
    // Samples cover only 0 to 3.95 s.
    for (int i = 0; i < 80; ++i)
        stored.append(PitchSample{i * 0.05, 64.0, 0.3});
    PracticeController& engine = makeReplay(rig, storedRun(rig, stored), testing::evenNotes(10));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runUntil([&] { return engine.position() >= 6.0; });
    // A watched run adds no practice time.
    EXPECT_EQ(engine.practiceSec(), 0);
    EXPECT_FALSE(engine.micWasSilent()) << "6 s without a stored sample, yet no microphone to blame";

    testing::run(*rig.clock, engine.stopEarly());
    EXPECT_EQ(engine.phase(), PracticePhase::finished);
    EXPECT_EQ(voiceOf(rig).fake->value("pause"), "yes");
    EXPECT_EQ(rig.guide().fake->value("pause"), "yes");
    EXPECT_EQ(engine.livePitch(), std::nullopt);
    EXPECT_EQ(engine.voicePath(), std::nullopt);
    // No temporary voice take is left behind.
    EXPECT_TRUE(rig.tempFiles(QStringLiteral("voice_*")).isEmpty());
    EXPECT_EQ(engine.result(), std::nullopt);
    EXPECT_EQ(rig.settings.practiceSec(), 0);

    // Disposed while it plays, a watched run adds no practice time either.
    PracticeRig disposed;
    PracticeController& playing = makeReplay(disposed, storedRun(disposed, stored));
    disposed.prepare();
    disposed.startTicks();
    ASSERT_TRUE(disposed.start());
    disposed.runFor(5.0);
    // Disposing mid-play must also leave the stored practice time at 0.
    playing.dispose();
    disposed.runFor(1.0);
    EXPECT_EQ(disposed.settings.practiceSec(), 0);
}

TEST(PracticeReplay, movesTheVoiceLaterWithinASecondAndSavesTheNewLatency) {
    PracticeRig rig;
    PracticeController& engine = makeReplay(rig, storedRun(rig, {}, 0.2, 0.1));
    rig.prepare();
    // At first the offset is 0.2 − 0.1 = 0.1 s (100 ms), and the shift equals the stored 0.1 s.
    EXPECT_EQ(engine.replayVoiceLaterMs(), 100);
    EXPECT_DOUBLE_EQ(engine.replayVoiceShiftSec(), 0.1) << "at first the stored latency";
    EXPECT_EQ(engine.replayVoiceLatencyToSave(), std::nullopt);
    moveTo(rig, 5.0);

    QSignalSpy changes(&engine, &PracticeController::changed);
    // 0.1 + 2.0 = 2.1 s is clamped to 1 s. The shift becomes 0.2 − 1.0 = −0.8 s, which differs
    // from the stored 0.1 s and so is offered for saving.
    engine.nudgeReplayVoice(2.0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(engine.replayVoiceLaterMs(), 1000);
    EXPECT_NEAR(engine.replayVoiceShiftSec(), -0.8, 1e-12);
    ASSERT_TRUE(engine.replayVoiceLatencyToSave());
    EXPECT_NEAR(*engine.replayVoiceLatencyToSave(), -0.8, 1e-12);
    rig.runFor(0.1);
    // At 5.0 s with a −0.8 s shift, the voice goes to 4.2.
    EXPECT_EQ(voiceOf(rig).callsStartingWith("set time-pos").last(), seekText(4.2));

    // 1.0 − 1.9 gives −0.9 s, then −1.4 s clamps to −1.0 s: the offset stays within ±1 s.
    engine.nudgeReplayVoice(-1.9);
    EXPECT_EQ(engine.replayVoiceLaterMs(), -900);
    engine.nudgeReplayVoice(-0.5);
    EXPECT_EQ(engine.replayVoiceLaterMs(), -1000);

    // Reset sets the offset to 0, so the shift is the auto latency of 0.2 s.
    engine.resetReplayVoice();
    EXPECT_EQ(engine.replayVoiceLaterMs(), 0);
    EXPECT_DOUBLE_EQ(engine.replayVoiceShiftSec(), 0.2) << "the latency the run was recorded with";
    EXPECT_NEAR(engine.replayVoiceLatencyToSave().value_or(0), 0.2, 1e-12);
    rig.runFor(0.1);
    EXPECT_EQ(voiceOf(rig).callsStartingWith("set time-pos").last(), seekText(5.2));

    // An offset of 0.1 s gives a shift of 0.1 s, equal to the stored latency, so nothing is left
    // to save.
    engine.nudgeReplayVoice(0.1);
    EXPECT_EQ(engine.replayVoiceLatencyToSave(), std::nullopt) << "back at the stored 0.1 s";
}

} // namespace
} // namespace kiv
