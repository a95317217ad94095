// The pitch pipeline, the tick, the end of a run and its score, and the getters of the run.
#include "core/audio/synthrenderer.h"
#include "features/song/tests/practicerig.h"

#include <gtest/gtest.h>
#include <span>

namespace kiv {
namespace {

using testing::kFrameSec;
using testing::PracticeRig;

// Opens a held clock at once, as two playback events of a guide heard at `from` would.
void openClockAt(PracticeRig& rig, double from) {
    // The gate's arm moment on the test clock. Both events are stamped from it, so the guide's
    // position and wall time advance together, 0.05 s each, from `from`. That is what lets the
    // clock stop holding by the second event.
    const double wall = rig.engine->gate().armWall;
    rig.guide().fake->sendPlaybackEvent(
        PlaybackEvent{ProcessingState::ready, from + 0.05, wall + 0.05, 30.0});
    rig.guide().fake->sendPlaybackEvent(PlaybackEvent{ProcessingState::ready, from + 0.1, wall + 0.1, 30.0});
    ASSERT_FALSE(rig.engine->clockHeld());
}

// Takes the same steps as testing::moveTo: a drag to `seconds`, then the release, whose task runs
// on the test clock until it returns.
void scrubRunTo(PracticeRig& rig, double seconds) {
    rig.engine->beginScrub();
    rig.engine->scrubTo(seconds);
    testing::run(*rig.clock, rig.engine->endScrub());
}

// One frame (2048 samples) of a sine at each pitch; none for silence.
QByteArray framesOf(std::initializer_list<std::optional<double>> pitches) {
    QByteArray pcm;
    for (const std::optional<double>& midi : pitches)
        pcm += midi ? testing::tonePcm(kFrameSec, *midi) : testing::silencePcm(kFrameSec);
    return pcm;
}

// Concatenates `part` `times` times; zero times gives an empty array.
QByteArray repeated(const QByteArray& part, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

TEST(PracticePitch, stampsEachFrameOfAChunkWithTheTimeItWasSung) {
    PracticeRig rig;
    rig.micPlays(testing::tonePcm(2, 64));
    // One chunk of 3 × 4096 bytes carries three frames at once, so the engine must date the older
    // two by counting back from the chunk's arrival.
    rig.mic->setChunkSizes({3 * 4096});
    // The last argument is a 0.05 s latency, which moves every stamp earlier in the expectation
    // below.
    PracticeController& engine = rig.make(testing::evenNotes(20), {}, Difficulty::medium(), 0.05);
    rig.prepare();
    scrubRunTo(rig, 5.0);
    ASSERT_TRUE(rig.start());
    openClockAt(rig, 5.0);
    // Read once the clock has opened; every stamp below is checked against this value.
    const double position = engine.position();

    rig.runUntil([&] { return engine.samples().size() >= 3; });
    ASSERT_EQ(engine.samples().size(), 3u);
    // k counts frames back from the newest, so i = 0 is the oldest frame of the chunk and samples
    // come oldest first.
    for (int k = 2, i = 0; k >= 0; --k, ++i) {
        // Each stamp is the position less the 0.12 s pipeline delay, the 0.05 s latency and k
        // frames of 0.046440 s (2048 / 44100); for k = 2 that is position − 0.26288.
        EXPECT_NEAR(engine.samples()[size_t(i)].time, position - 0.12 - 0.05 - k * 0.046440, 1e-6)
            << "k = " << k;
        EXPECT_NEAR(engine.samples()[size_t(i)].midi, 64, 0.05);
        // The expectation is a sine of peak 0.4, whose RMS is 0.4 / √2 ≈ 0.283.
        EXPECT_NEAR(engine.samples()[size_t(i)].rms, 0.4 / std::sqrt(2.0), 0.01);
    }
    // The live stamp follows the newest stored frame.
    EXPECT_DOUBLE_EQ(engine.liveSampleT(), engine.samples().back().time);
    EXPECT_EQ(engine.recentSamples().size(), 3u);
}

TEST(PracticePitch, showsButDoesNotStoreAFrameBeforeZeroOrWhileTheClockIsHeld) {
    const struct {
        const char* what;
        bool open;
    } cases[] = {
        {"held: neither stored nor recorded", false},
        {"before 0 s: recorded, not stored", true},
    };
    // A fresh rig for each case, so no state of one run reaches the next.
    for (const auto& c : cases) {
        PracticeRig rig;
        rig.micPlays(testing::tonePcm(1, 67));
        PracticeController& engine = rig.make(testing::evenNotes(20));
        rig.prepare();
        ASSERT_TRUE(rig.start());
        if (c.open)
            openClockAt(rig, 0.0);
        // Within these 0.2 s the frames are still stamped before 0 s, so a pitch is shown while
        // nothing is stored.
        rig.runFor(0.2);
        ASSERT_TRUE(engine.livePitch()) << c.what;
        EXPECT_NEAR(*engine.livePitch(), 67, 0.05) << c.what;
        EXPECT_LT(engine.liveSampleT(), 0.0) << c.what;
        EXPECT_TRUE(engine.samples().empty()) << c.what;
        // The take grows only once the clock is open; a held clock records no bytes.
        EXPECT_EQ(engine.voiceBytes().isEmpty(), !c.open) << c.what;
    }
}

TEST(PracticePitch, smoothsSmallChangesOfTheShownPitchAndJumpsWithLargeOnes) {
    PracticeRig rig;
    rig.micPlays(framesOf({60, 60.5, 64, std::nullopt}));
    // One 4096-byte frame per chunk, so each wait below adds exactly one frame.
    rig.mic->setChunkSizes({4096});
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    scrubRunTo(rig, 5.0);
    ASSERT_TRUE(rig.start());
    openClockAt(rig, 5.0);

    const auto nextFrame = [&](int frame) {
        // Waits until the take holds `frame` chunks past an 8820-byte base, then ticks once so the
        // shown pitch takes in the newest frame.
        rig.runUntil([&] { return engine.voiceBytes().size() >= 8820 + frame * 4096; });
        engine.tick();
    };
    nextFrame(1);
    ASSERT_TRUE(engine.smoothPitch());
    const double first = *engine.livePitch();
    EXPECT_NEAR(first, 60, 0.02);
    EXPECT_DOUBLE_EQ(*engine.smoothPitch(), first) << "the first pitch is shown as it is";
    nextFrame(2);
    EXPECT_NEAR(*engine.livePitch(), 60.5, 0.02);
    // A step under 3 semitones moves the shown pitch 30 % of the way: 60 + 0.5 × 0.3 = 60.15.
    EXPECT_DOUBLE_EQ(*engine.smoothPitch(), first + (*engine.livePitch() - first) * 0.3);
    EXPECT_NEAR(*engine.smoothPitch(), 60.15, 0.02);
    // From 60.15 to 64 is about 3.85 semitones, over the limit, so no smoothing is applied.
    nextFrame(3);
    EXPECT_DOUBLE_EQ(*engine.smoothPitch(), *engine.livePitch()) << "more than 3 semitones: at once";
    EXPECT_NEAR(*engine.smoothPitch(), 64, 0.02);
    // A silent frame clears both pitches and drops the level to 0.
    nextFrame(4);
    EXPECT_EQ(engine.livePitch(), std::nullopt);
    EXPECT_EQ(engine.smoothPitch(), std::nullopt);
    EXPECT_EQ(engine.liveLevel(), 0);
}

TEST(PracticePitch, writesBackTheFramesOfAnOctaveJumpThatLasts) {
    PracticeRig rig;
    // Twelve frames at 60, then six at 72: an octave jump held for six frames, about 0.28 s.
    std::vector<std::optional<double>> pitches(12, 60.0);
    pitches.insert(pitches.end(), 6, 72.0);
    QByteArray pcm;
    for (const auto& midi : pitches)
        pcm += framesOf({midi});
    rig.micPlays(pcm);
    rig.mic->setChunkSizes({4096});
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    scrubRunTo(rig, 5.0);
    ASSERT_TRUE(rig.start());
    openClockAt(rig, 5.0);
    rig.runFor(1.0);

    // One sample per frame, each with the pitch it was sung at: the frames past the jump read 72
    // and are not folded back to 60.
    ASSERT_EQ(engine.samples().size(), pitches.size());
    for (size_t i = 0; i < pitches.size(); ++i)
        EXPECT_NEAR(engine.samples()[i].midi, *pitches[i], 0.05) << "frame " << i;
    // The trail holds the same samples with the same pitches, so whatever is written back reaches
    // it too.
    ASSERT_EQ(engine.recentSamples().size(), engine.samples().size());
    for (size_t i = 0; i < pitches.size(); ++i)
        EXPECT_EQ(engine.recentSamples()[i].midi, engine.samples()[i].midi) << "frame " << i;
}

TEST(PracticePitch, aMicrophoneIsSilentWithFewerThanThreePercentOfTheFramesStored) {
    const struct {
        const char* what;
        int voicedFrames;
        double runSec;
        bool silent;
    } cases[] = {
        {"6 samples in 10 s", 6, 10.0, true},
        {"7 samples in 10 s", 7, 10.0, false},
        {"no sample in 4.9 s", 0, 4.9, false},
        {"no sample in 6 s", 0, 6.0, true},
    };
    // At one frame per 0.046440 s, 10 s holds about 215 frames, and 3 % of that is about 6.46. So
    // 6 stored samples count as silent and 7 do not. With none stored, 4.9 s is not yet judged
    // silent while 6 s is.
    for (const auto& c : cases) {
        PracticeRig rig;
        // About 4.64 s of silence (100 frames), then the voiced frames at 64, then 8 s of silence
        // so the input outlasts the run.
        rig.micPlays(testing::silencePcm(100 * kFrameSec) + repeated(framesOf({64}), c.voicedFrames) +
                     testing::silencePcm(8));
        rig.mic->setChunkSizes({4096});
        PracticeController& engine = rig.make(testing::evenNotes(20));
        rig.prepare();
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        // Ticks and reports move the position; the run is stopped as soon as it reaches runSec.
        rig.runUntil([&] { return engine.position() >= c.runSec; });
        testing::run(*rig.clock, engine.stopEarly());
        // Only voiced frames become samples; silent ones store nothing.
        EXPECT_EQ(engine.samples().size(), size_t(c.voicedFrames)) << c.what;
        EXPECT_EQ(engine.micWasSilent(), c.silent) << c.what;
    }
}

TEST(PracticePitch, scoresARunUpToWhereItEnded) {
    const struct {
        const char* what;
        std::optional<double> markerB;
        std::optional<double> stopAt;
        int judged;
        double coverage; // of the 24.8 s up to the last note's end
        bool lessonRun;
    } cases[] = {
        {"the run reaches B", 12.0, {}, 12, 12.0 / 24.8, false},
        {"stopped at 19.9 s without B", {}, 19.9, 20, 19.9 / 24.8, true},
        {"stopped at 13.9 s before B", 30.0, 13.9, 14, 13.9 / 24.8, false},
        {"played to the guide's end", {}, {}, 25, 1.0, true},
    };
    // evenNotes(25) places one note at each whole second from 0, the last ending at 24.8 s, which
    // is the base of `coverage`.
    for (const auto& c : cases) {
        PracticeRig rig;
        PracticeController& engine = rig.make(testing::evenNotes(25));
        rig.prepare();
        // B is set by moving there first; the position then goes back to 0 so every case starts at
        // 0.
        if (c.markerB) {
            scrubRunTo(rig, *c.markerB);
            engine.setB();
            scrubRunTo(rig, 0);
        }
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        if (c.stopAt) {
            rig.runUntil([&] { return engine.position() >= *c.stopAt; });
            testing::run(*rig.clock, engine.stopEarly());
        } else {
            // With no early stop, the run ends by itself at B or at the guide's end.
            rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });
        }
        ASSERT_TRUE(engine.result()) << c.what;
        // A note counts only if it starts before the end. Ending at 12 s judges notes 0–11, which
        // is 12 notes; stopping at 19.9 s judges notes 0–19, which is 20.
        EXPECT_EQ(engine.result()->judged, c.judged) << c.what;
        // No microphone is set, so make() feeds 1 s of silence and no note can be hit.
        EXPECT_EQ(engine.result()->hits, 0) << c.what;
        if (c.markerB && !c.stopAt) {
            EXPECT_GE(engine.position(), *c.markerB) << "it ends at the first tick past B";
        }
        // Only the case with neither a B marker nor an early stop reaches the guide's end.
        EXPECT_EQ(engine.guideEnded(), !c.markerB && !c.stopAt) << c.what;
        EXPECT_NEAR(engine.coverage(), c.coverage, 0.002) << c.what;
        // Here exactly the two cases without a B marker count as a lesson run.
        EXPECT_EQ(engine.countsAsLessonRun(), c.lessonRun) << c.what;
    }
}

TEST(PracticePitch, aRunStoppedEarlyStandsWhereItStoppedWhileItEnds) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(25));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runUntil([&] { return engine.position() >= 19.9; });
    const double stoppedAt = engine.position();
    // Stalls the guide's operations so the stop cannot finish, leaving the run in its ending state
    // while ticks and reports keep firing.
    rig.guide().fake->holdOperations();
    testing::Started stopping(engine.stopEarly());
    rig.runFor(1.0);
    EXPECT_DOUBLE_EQ(engine.position(), stoppedAt) << "ticks and reports during the wait move nothing";
    rig.guide().fake->releaseOperations();
    // Releasing the guide lets the stop's task complete on the test clock.
    stopping.finish(*rig.clock);
    EXPECT_EQ(engine.phase(), PracticePhase::finished);
    EXPECT_DOUBLE_EQ(engine.position(), stoppedAt);
    // Stopped at or past 19.9 s, so notes 0–19 are judged.
    EXPECT_EQ(engine.result()->judged, 20);
}

// The guide's own sound, as a microphone hears it 0.12 s later.
QByteArray guideHeard(const QList<NoteEvent>& notes) {
    const std::vector<NoteEvent> prepared(notes.begin(), notes.end());
    // Renders the notes with the guide's own tone into a WAV.
    const QByteArray wav = SynthRenderer::renderWav(prepared, GuideInstrument::tone, 1.0, 0.8);
    // wav.mid(44) drops the 44-byte WAV header, leaving raw PCM behind 0.12 s of silence.
    return testing::silencePcm(0.12) + wav.mid(44);
}

QList<NoteEvent> melody() {
    // Twelve notes 0.75 s apart from 1 s, each 0.6 s long. Note i sounds from 1 + 0.75 i to 1.6 +
    // 0.75 i, so the last ends at 9.85 s.
    const int pitches[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72};
    QList<NoteEvent> notes;
    for (int i = 0; i < 12; ++i) {
        NoteEvent note;
        note.midi = pitches[i];
        note.start = 1.0 + 0.75 * i;
        note.end = note.start + 0.6;
        notes.append(note);
    }
    return notes;
}

TEST(PracticePitch, scoresTheGuideSungBackAndAnOctaveAboveOnlyWhenOctavesDoNotCount) {
    const struct {
        const char* what;
        int sungShift;
        bool ignoreOctave;
        bool high;
    } cases[] = {
        {"the guide itself", 0, false, true},
        {"an octave up", 12, false, false},
        {"an octave up with the octave ignored", 12, true, true},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        QList<NoteEvent> sung = melody();
        for (NoteEvent& note : sung)
            note.midi += c.sungShift;
        rig.micPlays(guideHeard(sung));
        // Set before make(), so the engine is built with it.
        rig.settings.setForceIgnoreOctave(c.ignoreOctave);
        PracticeController& engine = rig.make(melody());
        rig.prepare();
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });
        ASSERT_TRUE(engine.result()) << c.what;
        EXPECT_EQ(engine.result()->judged, 12) << c.what;
        // The bounds sit far apart: a matching take must hit at least 80 % of the notes, a
        // mismatched one at most 20 %.
        if (c.high) {
            EXPECT_GE(engine.result()->hitFraction, 0.8) << c.what;
        } else {
            EXPECT_LE(engine.result()->hitFraction, 0.2) << c.what;
        }
        EXPECT_FALSE(engine.micWasSilent()) << c.what;

        // The take: the recorded bytes behind a 44-byte header.
        ASSERT_TRUE(engine.voicePath()) << c.what;
        QFile take(*engine.voicePath());
        ASSERT_TRUE(take.open(QIODevice::ReadOnly));
        EXPECT_EQ(take.readAll(), SynthRenderer::wrapPcm16(engine.voiceBytes())) << c.what;
        // The file is the 44-byte header plus the take's bytes, nothing more.
        EXPECT_EQ(take.size(), 44 + engine.voiceBytes().size());
    }
}

TEST(PracticePitch, judgesTheNoteUnderTheNewestSampleLive) {
    PracticeRig rig;
    rig.micPlays(guideHeard(melody()));
    PracticeController& engine = rig.make(melody());
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    int onPitchTicks = 0, latched = 0;
    // Checked on every change. It counts the ticks lit on pitch and the latched ones, and a
    // latched hit must name the note under the newest sample.
    QObject::connect(&engine, &PracticeController::changed, [&] {
        onPitchTicks += engine.onPitch();
        latched += engine.hitLatch();
        if (engine.hitLatch()) {
            EXPECT_EQ(engine.hitNote(), engine.lastSampleNote());
        }
    });
    rig.runUntil([&] { return engine.position() >= 5.0; });
    ASSERT_TRUE(engine.targetNote());
    EXPECT_EQ(engine.targetNote(), &engine.notes()[5]) << "the sixth note sounds from 4.75 to 5.35 s";
    // Five seconds hold about 300 ticks at 60 a second. More than 60 lit ones show that the sung
    // guide is judged on pitch for much of it.
    EXPECT_GT(onPitchTicks, 60);
    EXPECT_GT(latched, 60);
    const auto verdicts = engine.passedNotes().verdicts();
    // Notes 0 and 3 ended well before 5 s, so their verdicts are final.
    EXPECT_EQ(verdicts[0], NoteVerdict::finalPass);
    EXPECT_EQ(verdicts[3], NoteVerdict::finalPass);
    // Each note that the newest sample has left keeps whether the indicator was lit then.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(engine.passedNotes().liveHits()[i], 1) << "note " << i;
    // Note 6 begins at 5.5 s, after the position.
    EXPECT_EQ(engine.passedNotes().liveHits()[6], 0) << "not yet sung";
}

TEST(PracticePitch, aRunStoppedWhileTheClockStillWaitsForTheGuideEndsWhereItWasStopped) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(25));
    rig.prepare();
    // No reports: the guide sends no playback events, and the clock stays held at 0 s.
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    // Half a second of ticks with the clock still held at 0 s.
    rig.runFor(0.5);
    ASSERT_TRUE(engine.clockHeld());
    // Stalls the guide so the stop's task cannot finish until the guide is released.
    rig.guide().fake->holdOperations();
    testing::Started stopping(engine.stopEarly());
    // The end waits for the guide past the moment the clock's fallback was due.
    rig.runFor(3.0);
    EXPECT_DOUBLE_EQ(engine.position(), 0.0) << "no fallback opens the clock of a run that ends";
    rig.guide().fake->releaseOperations();
    stopping.finish(*rig.clock);
    EXPECT_EQ(engine.phase(), PracticePhase::finished);
    EXPECT_DOUBLE_EQ(engine.position(), 0.0);
    ASSERT_TRUE(engine.result());
    // Even note 0, which starts at 0 s, is not judged, since a note must start before the end to
    // count.
    EXPECT_EQ(engine.result()->judged, 0) << "scored up to 0 s";
}

TEST(PracticePitch, theTrailReachesTwoAndAHalfSecondsBehindThePosition) {
    PracticeRig rig;
    // 8 s of tone at 64 keeps a sample on every frame up to 6 s.
    rig.micPlays(testing::tonePcm(8, 64));
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runUntil([&] { return engine.position() >= 6.0; });
    const std::vector<PitchSample>& recent = engine.recentSamples();
    // 6 s is about 129 frames, so more than 100 samples means frames are stored from early in the
    // run.
    ASSERT_GT(engine.samples().size(), 100u);
    ASSERT_FALSE(recent.empty());
    // The newest sample is the pipeline's 0.12 s behind the position it was stored at; the oldest
    // kept no more than 2.5 s behind it, and less than a frame and a tick after that cut.
    const double reach = recent.back().time - recent.front().time;
    EXPECT_LE(reach, 2.5 - 0.12 + 1e-9);
    EXPECT_GT(reach, 2.5 - 0.12 - kFrameSec - 0.02);
    // The trail must be the tail of the stored samples, index for index.
    const std::size_t older = engine.samples().size() - recent.size();
    for (std::size_t i = 0; i < recent.size(); ++i)
        EXPECT_EQ(recent[i].time, engine.samples()[older + i].time) << "the run's newest samples";
}

TEST(PracticePitch, handsOverTheFinishedRunAsItWasPlayed) {
    const struct {
        const char* what;
        std::optional<double> markerA, markerB;
        bool fullRun;
    } cases[] = {
        {"played to the guide's end", {}, {}, true},
        {"from A to B", 1.0, 3.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PracticeRig rig;
        rig.micPlays(testing::tonePcm(8, 66));
        PracticeOptions options;
        // Each option set here is expected back unchanged in the finished run.
        options.transpose = 2;
        options.noteOffsetSec = 0.2;
        PracticeController& engine =
            rig.make(testing::evenNotes(4), options, Difficulty::medium(), 0.05, 0.8);
        rig.prepare();
        const QString backing =
            testing::writeWav(QDir(rig.folders.root()).filePath("minus.wav"), testing::silencePcm(8));
        testing::run(*rig.clock, engine.setBacking(backing, QStringLiteral("Минус")));
        testing::run(*rig.clock, engine.setBackingVolume(0.3));
        // B is set before A, each after a move there; the run then starts from A, the last move.
        if (c.markerB) {
            scrubRunTo(rig, *c.markerB);
            engine.setB();
        }
        if (c.markerA) {
            scrubRunTo(rig, *c.markerA);
            engine.setA();
        }
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        // The run ends at B when B is set, else at the guide's end.
        rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });

        const FinishedRun run = engine.finishedRun();
        ASSERT_TRUE(run.result);
        ASSERT_TRUE(engine.result());
        EXPECT_EQ(run.result->judged, engine.result()->judged);
        EXPECT_EQ(run.result->hits, engine.result()->hits);
        // The microphone sings 66, which is 64 plus the transpose of 2; at least one note must be
        // hit.
        EXPECT_GT(run.result->hits, 0);
        EXPECT_EQ(run.result->hitFraction, engine.result()->hitFraction);
        EXPECT_EQ(run.result->toneFraction, engine.result()->toneFraction);
        EXPECT_FALSE(run.micWasSilent);
        EXPECT_EQ(run.isFullRun, c.fullRun);
        EXPECT_EQ(run.countsAsLessonRun, c.fullRun);
        EXPECT_EQ(run.practiceSec, engine.practiceSec());
        EXPECT_GT(run.practiceSec, 1.0);
        EXPECT_EQ(run.harmonyReport, std::nullopt);
        ASSERT_TRUE(run.voicePath);
        EXPECT_EQ(run.voicePath, engine.voicePath());
        EXPECT_EQ(run.markerA, c.markerA);
        EXPECT_EQ(run.markerB, c.markerB);
        // `media` stays null in the rig, so the backing plays from its source path.
        EXPECT_EQ(run.backingPath, backing) << "no media service: the source plays";
        EXPECT_EQ(run.backingSource, backing);
        // With no A the run starts at 0.
        EXPECT_EQ(run.runStartSec, c.markerA.value_or(0.0));
        EXPECT_EQ(run.speed, 0.8);
        EXPECT_EQ(run.transpose, 2);
        EXPECT_EQ(run.backingVolume, 0.3);
        EXPECT_EQ(run.noteOffsetSec, 0.2);
        EXPECT_EQ(run.latencySec, 0.05);
        ASSERT_EQ(run.samples.size(), engine.samples().size());
        ASSERT_FALSE(run.samples.empty());
        for (std::size_t i = 0; i < run.samples.size(); ++i) {
            EXPECT_EQ(run.samples[i].time, engine.samples()[i].time) << i;
            EXPECT_EQ(run.samples[i].midi, engine.samples()[i].midi) << i;
            EXPECT_EQ(run.samples[i].rms, engine.samples()[i].rms) << i;
        }
    }
}

TEST(PracticePitch, spansTheSongsRangeWithAMargin) {
    const struct {
        int lo, hi;
        double span;
    } cases[] = {{60, 60, 2}, {0, 127, 127}, {55, 79, 26}};
    // The span is hi − lo plus a 2-semitone margin, capped at 127: 60..60 gives 2, 55..79 gives
    // 26, and 0..127 gives 127 rather than 129.
    for (const auto& c : cases) {
        PracticeRig rig;
        // Two notes at lo; the second is then raised to hi.
        QList<NoteEvent> notes = testing::evenNotes(2, 0, 1, 0.5, c.lo);
        notes[1].midi = c.hi;
        EXPECT_EQ(rig.make(notes).midiSpan(), c.span) << c.lo << ".." << c.hi;
    }
}

} // namespace
} // namespace kiv
