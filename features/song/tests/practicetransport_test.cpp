// The commands that move a run, and the backing following it.
#include "features/song/tests/practicerig.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::moveTo;
using testing::PracticeRig;

// A run started at `from`, its clock opened by the fallback (no playback events), so that the
// position is exactly `from`.
void startAt(PracticeRig& rig, double from) {
    // moveTo places the run at `from` before start, so the run begins there rather than at 0 s.
    moveTo(rig, from);
    ASSERT_TRUE(rig.start());
    // With no playback events the held clock waits for the fallback, which opens it at the start
    // position once 2 s have passed. The asserts confirm the clock was opened that way and no run
    // time has elapsed yet.
    rig.runFor(2.0);
    ASSERT_FALSE(rig.engine->clockHeld());
    ASSERT_DOUBLE_EQ(rig.engine->position(), from);
}

TEST(PracticeTransport, skipsTheIntroToThreeSecondsBeforeTheFirstNoteWithSilenceInTheTake) {
    PracticeRig rig;
    // Five sung notes from 10 s, plus a single note at 4 s that becomes accompaniment below, so
    // the sung melody still starts at 10 s.
    QList<NoteEvent> notes = testing::evenNotes(5, 10.0);
    NoteEvent accompaniment = testing::evenNotes(1, 4.0, 1, 1, 67)[0];
    accompaniment.notSung = true; // does not count as the first note
    notes.prepend(accompaniment);
    PracticeController& engine = rig.make(notes);
    rig.prepare();
    // The notSung note at 4 s is skipped, so the first note is 10 s, not 4 s.
    EXPECT_EQ(engine.firstNoteSec(), 10.0);
    EXPECT_FALSE(engine.canSkipIntro()) << "only while playing";
    startAt(rig, 2.0);
    ASSERT_TRUE(engine.canSkipIntro());

    // The take grows by the skipped span, so its size before the skip is the baseline.
    const qsizetype before = engine.voiceBytes().size();
    QSignalSpy changes(&engine, &PracticeController::changed);
    // The skip goes from 2 s to 10 - 3 = 7 s. The take is padded with 5 s of silence at 88,200
    // bytes a second (441,000 bytes). The guide is seeked to 7 s, the clock is held there, the
    // sung clock logs 7 s and `changed` fires once.
    testing::run(*rig.clock, engine.skipIntro());
    EXPECT_DOUBLE_EQ(engine.position(), 7.0);
    EXPECT_EQ(engine.voiceBytes().size() - before, 441'000) << "5 s of silence";
    EXPECT_EQ(rig.guide().callsStartingWith("set time-pos").last(), "set time-pos=7.000000");
    EXPECT_TRUE(engine.clockHeld()) << "held until the guide is heard at 7 s";
    EXPECT_DOUBLE_EQ(engine.sungClock().last(), 7.0);
    EXPECT_EQ(changes.count(), 1);
    // Once at 7 s the run is within the window before the first note, so no second skip is
    // offered.
    EXPECT_FALSE(engine.canSkipIntro());

    PracticeRig late;
    late.make(notes);
    late.prepare();
    // 6.6 s is past 10 - 3.5 = 6.5 s, so the skip is no longer offered even though its target
    // would be 7 s.
    startAt(late, 6.6);
    EXPECT_FALSE(late.engine->canSkipIntro()) << "10 - 3.5 = 6.5";
    const qsizetype lateBefore = late.engine->voiceBytes().size();
    // A skip asked for anyway leaves both the position and the take untouched.
    testing::run(*late.clock, late.engine->skipIntro());
    EXPECT_DOUBLE_EQ(late.engine->position(), 6.6);
    EXPECT_EQ(late.engine->voiceBytes().size(), lateBefore);
}

TEST(PracticeTransport, aRunThatIsEndingOffersNoSkipAndRefusesOne) {
    PracticeRig rig;
    // The first note is at 20 s, so a skip from 6 s would seek to 17 s; the final check looks for
    // that seek.
    PracticeController& engine = rig.make(testing::evenNotes(5, 20.0));
    rig.prepare();
    startAt(rig, 6.0);
    ASSERT_TRUE(engine.canSkipIntro());

    // The end waits for the players, and the phase stays `playing` meanwhile.
    rig.guide().fake->holdOperations();
    // With the guide's operations held, stopEarly cannot finish, which keeps the run in its
    // `finishing` state while the phase still reads `playing`.
    testing::Started stopping(engine.stopEarly());
    ASSERT_TRUE(engine.finishing());
    ASSERT_EQ(engine.phase(), PracticePhase::playing);
    EXPECT_FALSE(engine.canSkipIntro());
    const qsizetype take = engine.voiceBytes().size();
    // The skip is issued during the ending; it must finish without moving, padding or seeking.
    testing::Started skipping(engine.skipIntro());
    rig.guide().fake->releaseOperations();
    // Both tasks are finished only after the operations are released, the skip first, so the
    // skip's refusal does not depend on the stop having completed.
    skipping.finish(*rig.clock);
    stopping.finish(*rig.clock);

    EXPECT_EQ(engine.phase(), PracticePhase::finished);
    EXPECT_DOUBLE_EQ(engine.position(), 6.0) << "the run ends where it was stopped";
    EXPECT_EQ(engine.voiceBytes().size(), take) << "no silence is added to the take";
    EXPECT_TRUE(rig.guide().callsStartingWith("set time-pos=17").isEmpty());
}

TEST(PracticeTransport, setsTheMarkersByTheirRules) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    QSignalSpy changes(&engine, &PracticeController::changed);

    // At 0 s with no A, B is refused, but `changed` is still emitted.
    engine.setB();
    EXPECT_EQ(engine.markerB(), std::nullopt) << "not after 0 s without A";
    EXPECT_EQ(changes.count(), 1) << "and still told";
    moveTo(rig, 3.0);
    // A at 3 s, then B at the same 3 s is refused because B must lie after A.
    engine.setA();
    engine.setB();
    EXPECT_EQ(engine.markerA(), 3.0);
    EXPECT_EQ(engine.markerB(), std::nullopt) << "not after A";
    moveTo(rig, 4.0);
    engine.setB();
    EXPECT_EQ(engine.markerB(), 4.0);
    moveTo(rig, 3.5);
    // Moving A to 3.5 s, still before B at 4 s, keeps B.
    engine.setA();
    EXPECT_EQ(engine.markerB(), 4.0) << "A before B keeps it";
    moveTo(rig, 4.0);
    // A set at B's own position of 4 s clears B.
    engine.setA();
    EXPECT_EQ(engine.markerA(), 4.0);
    EXPECT_EQ(engine.markerB(), std::nullopt) << "A at B drops it";
    engine.clearMarkers();
    EXPECT_EQ(engine.markerA(), std::nullopt);
}

TEST(PracticeTransport, aMarkerSetWhilePlayingForgetsTheVerdictsAndBEndsTheRunAtTheNextTick) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runUntil([&] { return engine.position() >= 3.5; });
    // By 3.5 s the first note has already been judged a final miss, so the reset below can be
    // seen.
    ASSERT_EQ(engine.passedNotes().verdicts()[0], NoteVerdict::finalMiss);

    rig.ticker.reset();
    // Setting B during play puts it at the current position and wipes every verdict back to
    // `none`.
    engine.setB();
    const double b = *engine.markerB();
    for (const NoteVerdict verdict : engine.passedNotes().verdicts())
        EXPECT_EQ(verdict, NoteVerdict::none);
    // A single manual tick sees the run at B and ends it. The result judges only the 4 notes up to
    // B.
    engine.tick();
    rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });
    EXPECT_EQ(engine.result()->judged, 4) << "scored up to B at " << b;
}

TEST(PracticeTransport, scrubsAt140PixelsASecondWithinTheRunAndResumesWhereItWasLeft) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(10));
    rig.prepare();
    rig.startTicks();
    startAt(rig, 5.0);
    // Half a second of play moves the position past 5 s, so the scrub starts from a position
    // reached by playing.
    rig.runFor(0.5);
    const double playedTo = engine.position();

    // Beginning a drag marks it as happening inside a run and as one to resume from afterwards.
    engine.beginScrub();
    EXPECT_TRUE(engine.scrubbing());
    EXPECT_TRUE(engine.scrubbedInRun());
    EXPECT_TRUE(engine.resumeAfterScrub());
    rig.runFor(0.3);
    // The drag pauses the guide, and the position stays where play left it.
    EXPECT_EQ(rig.guide().callsStartingWith("set pause").last(), "set pause=yes");
    EXPECT_DOUBLE_EQ(engine.position(), playedTo) << "the drag stops the run";
    // 140 pixels is 1 s, and a positive drag moves back in time; the target note becomes the fifth
    // note.
    engine.scrubBy(140);
    EXPECT_DOUBLE_EQ(engine.position(), playedTo - 1.0);
    EXPECT_EQ(engine.targetNote(), &engine.notes()[4]);
    // An overlong drag stops at the end of the song, and a negative scrubTo stops at 0 s.
    engine.scrubBy(-1e6);
    EXPECT_DOUBLE_EQ(engine.position(), engine.totalSec());
    engine.scrubTo(-3);
    EXPECT_DOUBLE_EQ(engine.position(), 0.0);
    engine.scrubTo(2.5);

    // Ending the drag seeks the guide to 2.5 s, unpauses it, and holds the clock there until the
    // guide is heard.
    testing::run(*rig.clock, engine.endScrub());
    EXPECT_FALSE(engine.scrubbing());
    EXPECT_EQ(rig.guide().callsStartingWith("set time-pos").last(), "set time-pos=2.500000");
    EXPECT_EQ(rig.guide().callsStartingWith("set pause").last(), "set pause=no");
    EXPECT_TRUE(engine.clockHeld());
    EXPECT_DOUBLE_EQ(engine.sungClock().last(), 2.5);
    // The fallback opens the clock at 2.5 s after 2 s, so after 2.1 s the run has moved 0.1 s.
    rig.runFor(2.1);
    EXPECT_NEAR(engine.position(), 2.5 + 0.1, 0.02) << "opened by the fallback at 2.5 s";
}

TEST(PracticeTransport, pausesAndResumesAtTheSamePlaceRecordingNothingWhileHeld) {
    PracticeRig rig;
    // The mic supplies a tone, so an unpaused run would be seen adding to the take and the
    // samples.
    rig.micPlays(testing::tonePcm(20, 64));
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runFor(3.0);

    // Pausing stops the clock outright rather than holding it.
    testing::run(*rig.clock, engine.pausePlayback());
    EXPECT_TRUE(engine.paused());
    EXPECT_FALSE(engine.clockHeld());
    const double pausedAt = engine.position();
    const qsizetype recorded = engine.voiceBytes().size();
    const size_t stored = engine.samples().size();
    rig.runFor(1.0);
    // During the pause the position, the take and the stored samples all stay frozen.
    EXPECT_DOUBLE_EQ(engine.position(), pausedAt);
    EXPECT_EQ(engine.voiceBytes().size(), recorded) << "a paused run records nothing";
    EXPECT_EQ(engine.samples().size(), stored);

    // Holding the guide's operations keeps the resume in progress, so the held-clock state can be
    // observed.
    rig.guide().fake->holdOperations();
    testing::Started resuming(engine.resumePlayback());
    EXPECT_FALSE(engine.paused());
    // Resume clears `paused` at once but holds the clock until the guide is heard again.
    EXPECT_TRUE(engine.clockHeld());
    rig.runFor(1.0);
    EXPECT_DOUBLE_EQ(engine.position(), pausedAt);
    EXPECT_EQ(engine.voiceBytes().size(), recorded) << "a held clock records nothing";
    EXPECT_EQ(engine.samples().size(), stored);
    rig.guide().fake->releaseOperations();
    resuming.finish(*rig.clock);
    // The guide is seeked back to the paused position, printed to six decimals.
    EXPECT_EQ(rig.guide().callsStartingWith("set time-pos").last(),
              "set time-pos=" + QString::number(pausedAt, 'f', 6));
    rig.runFor(1.0);
    EXPECT_FALSE(engine.clockHeld());
    EXPECT_GT(engine.voiceBytes().size(), recorded);
    // After resuming, the clock runs again, the take grows, and the position tracks the guide
    // within 30 ms.
    EXPECT_NEAR(engine.position(), rig.guide().positionSec(), 0.03);
}

TEST(PracticeTransport, aGuideThatWillNotSeekFailsTheCommandOnlyOnceTheRunGoesOnFromTheNewPlace) {
    const struct {
        const char* name;
        std::function<void(PracticeRig&)> setUp; // before the guide fails
        std::function<QCoro::Task<void>(PracticeController&)> command;
        double target;
        // This counts the extra `set pause=no` calls the command sends. The skip never paused the
        // guide, so it sends none, while resume and the end of a drag each send one.
        qsizetype guideRestarts;
    } cases[] = {
        {"the intro skip", [](PracticeRig&) {}, [](PracticeController& e) { return e.skipIntro(); }, 7.0, 0},
        {"resuming", [](PracticeRig& r) { testing::run(*r.clock, r.engine->pausePlayback()); },
         [](PracticeController& e) { return e.resumePlayback(); }, 2.0, 1},
        {"the end of a drag",
         [](PracticeRig& r) {
             r.engine->beginScrub();
             r.engine->scrubTo(4.0);
         },
         [](PracticeController& e) { return e.endScrub(); }, 4.0, 1},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        PracticeController& engine = rig.make(testing::evenNotes(5, 10.0));
        rig.prepare();
        // Each case starts playing at 2 s, with the first note at 10 s, so the skip's target is 7
        // s.
        startAt(rig, 2.0);
        c.setUp(rig);
        rig.startTicks();
        // Only the guide's seek fails. Every other call still succeeds, so the command gets as far
        // as the seek before it throws.
        rig.guide().fake->failWhen("set time-pos");
        const qsizetype plays = rig.guide().count("set pause=no");

        EXPECT_THROW(testing::run(*rig.clock, c.command(engine)), PlayerException) << c.name;
        // The command throws PlayerException, yet the run has already moved: the position and the
        // sung clock are both at the target.
        EXPECT_DOUBLE_EQ(engine.position(), c.target) << c.name;
        EXPECT_DOUBLE_EQ(engine.sungClock().last(), c.target) << c.name;
        EXPECT_EQ(rig.guide().count("set pause=no") - plays, c.guideRestarts) << c.name;
        rig.runFor(2.1);
        // Because the guide was never heard at the new place, the fallback opens the clock there
        // after 2 s.
        EXPECT_NEAR(engine.position(), c.target + 0.1, 0.02) << c.name << ": opened by the fallback";
    }
}

TEST(PracticeTransport, nudgesTheNotesWithinFiveSecondsAndPreviewsTheShift) {
    PracticeRig rig;
    PracticeOptions options;
    options.noteOffsetSec = 4.0;
    options.defaultNoteOffsetSec = 1.0;
    // The last argument scales the default offset: 1.0 / 2.0 gives the default chart offset of 0.5
    // s.
    PracticeController& engine = rig.make(testing::evenNotes(10), options, Difficulty::medium(), 0, 2.0);
    EXPECT_DOUBLE_EQ(engine.defaultChartOffsetSec(), 0.5);
    for (int i = 0; i < 4; ++i)
        engine.nudgeNoteOffset(0.5);
    EXPECT_DOUBLE_EQ(engine.noteOffsetSec(), 5.0);
    // The shift is measured from the default offset: (5 - 1) s = 4000 ms.
    EXPECT_EQ(engine.noteShiftMs(), 4000);
    EXPECT_TRUE(engine.offsetPreview());
    rig.runFor(1.0);
    // 4.99 s gives a shift of 3990 ms. The preview timer restarts from this nudge.
    engine.nudgeNoteOffset(-0.01);
    EXPECT_EQ(engine.noteShiftMs(), 3990);
    rig.runFor(1.499);
    EXPECT_TRUE(engine.offsetPreview()) << "1500 ms after the last nudge";
    QSignalSpy changes(&engine, &PracticeController::changed);
    // The preview ends 1500 ms after the last nudge and emits `changed` once when it does.
    rig.runFor(0.001);
    EXPECT_FALSE(engine.offsetPreview());
    EXPECT_EQ(changes.count(), 1);

    // Reset returns to the default offset of 1 s, zero shift, and shows the preview again.
    engine.resetNoteOffset();
    EXPECT_DOUBLE_EQ(engine.noteOffsetSec(), 1.0);
    EXPECT_EQ(engine.noteShiftMs(), 0);
    EXPECT_TRUE(engine.offsetPreview());
}

TEST(PracticeTransport, resetsForANewTryAtAOrFromTheStart) {
    PracticeRig rig;
    rig.micPlays(testing::tonePcm(10, 64));
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    // B at 6 s is set before A at 2 s; A before B keeps B.
    moveTo(rig, 6.0);
    engine.setB();
    moveTo(rig, 2.0);
    engine.setA();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    // With B set, the run ends by itself at 6 s.
    rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });
    ASSERT_TRUE(engine.voicePath());
    const QString take = *engine.voicePath();

    // Retrying keeps both markers and goes back to A. It deletes the take file and clears the
    // result, samples, take bytes, finishing flag and sung clock.
    engine.resetForRetry();
    EXPECT_EQ(engine.phase(), PracticePhase::ready);
    EXPECT_DOUBLE_EQ(engine.position(), 2.0);
    EXPECT_EQ(engine.markerA(), 2.0);
    EXPECT_EQ(engine.markerB(), 6.0);
    EXPECT_FALSE(QFile::exists(take));
    EXPECT_EQ(engine.voicePath(), std::nullopt);
    EXPECT_EQ(engine.result(), std::nullopt);
    EXPECT_TRUE(engine.samples().empty());
    EXPECT_TRUE(engine.voiceBytes().isEmpty());
    EXPECT_FALSE(engine.finishing());
    EXPECT_EQ(engine.sungClock().total(), 0);
    ASSERT_TRUE(rig.start());
    EXPECT_DOUBLE_EQ(engine.runStartSec(), 2.0);
    rig.runUntil([&] { return engine.phase() == PracticePhase::finished; });

    // Resetting to the start drops both markers, so the next run begins at 0 s.
    engine.resetToStart();
    EXPECT_EQ(engine.markerA(), std::nullopt);
    EXPECT_EQ(engine.markerB(), std::nullopt);
    EXPECT_DOUBLE_EQ(engine.position(), 0.0);
    EXPECT_DOUBLE_EQ(engine.runStartSec(), 0.0);
    ASSERT_TRUE(rig.start());
    EXPECT_DOUBLE_EQ(engine.runStartSec(), 0.0);
}

TEST(PracticeTransport, setsTheGuideVolumeAndPansTheNoteFieldWithinItsLimit) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(3));
    rig.prepare();
    QSignalSpy changes(&engine, &PracticeController::changed);
    // The volume goes to the guide as a percentage: 0.3 is 30.
    testing::run(*rig.clock, engine.setGuideVolume(0.3));
    EXPECT_DOUBLE_EQ(engine.guideVolume(), 0.3);
    EXPECT_EQ(rig.guide().callsStartingWith("set volume").last(), "set volume=30.000000");
    EXPECT_EQ(changes.count(), 1);

    const struct {
        double dy, limit, vPan;
        bool notifies;
    } pans[] = {
        {30, 0, 0, false}, {30, 50, 30, true}, {40, 50, 50, true}, {10, 50, 50, false}, {-200, 50, -50, true},
    };
    for (const auto& p : pans) {
        changes.clear();
        engine.panVerticallyBy(p.dy, p.limit);
        EXPECT_DOUBLE_EQ(engine.vPan(), p.vPan) << p.dy << " within " << p.limit;
        EXPECT_EQ(changes.count(), p.notifies ? 1 : 0) << p.dy << " within " << p.limit;
    }
    changes.clear();
    // The second reset finds the pan already at 0 and emits nothing.
    engine.resetVPan();
    engine.resetVPan();
    EXPECT_EQ(engine.vPan(), 0);
    EXPECT_EQ(changes.count(), 1);
}

TEST(PracticeTransport, theBackingPlaysAtTheRunsSpeedAndKeyAndFollowsItsPosition) {
    PracticeRig rig;
    PracticeOptions options;
    options.transpose = 2;
    // The last argument is the run's speed, 0.8, and the transpose is 2 semitones.
    PracticeController& engine = rig.make(testing::evenNotes(20), options, Difficulty::medium(), 0, 0.8);
    engine.presetBackingVolume(0.6);
    rig.prepare();
    const QString file = QStringLiteral("/music/minus.wav");
    rig.backing().fake->addFile(file, testing::FakeFile{60.0, 0});
    testing::run(*rig.clock, rig.engine->backingPlayer()->load(file));
    PracticeControllerProbe::setBackingPath(engine, file);
    // A 60 s backing file at 0.8 speed lasts 60 / 0.8 = 75 s of run time.
    EXPECT_DOUBLE_EQ(*engine.backingDurationSec(), 75.0);

    moveTo(rig, 5.0);
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(rig.backing().fake->value("speed"), "0.800000");
    EXPECT_EQ(rig.backing().fake->value("af"),
              "rubberband=pitch-scale=" + QString::number(std::pow(2, 2 / 12.0), 'f', 6));
    EXPECT_EQ(rig.backing().fake->value("volume"), "60.000000");
    // Run time 5 s maps to 5 × 0.8 = 4 s in the backing file, and that is the only seek on start.
    EXPECT_EQ(rig.backing().callsStartingWith("set time-pos"), QStringList{"set time-pos=4.000000"});
    EXPECT_EQ(rig.backing().fake->value("pause"), "no");

    rig.runFor(2.0);
    testing::run(*rig.clock, engine.pausePlayback());
    EXPECT_EQ(rig.backing().fake->value("pause"), "yes");
    const double at = engine.position();
    testing::run(*rig.clock, engine.resumePlayback());
    // Resuming seeks the backing to the paused run position times 0.8.
    EXPECT_EQ(rig.backing().callsStartingWith("set time-pos").last(),
              "set time-pos=" + QString::number(at * 0.8, 'f', 6));
    EXPECT_EQ(rig.backing().fake->value("pause"), "no");
}

} // namespace
} // namespace kiv
