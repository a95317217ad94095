// The engine's state, its preparation of the guide, the start of a run and its disposal.
#include "features/song/tests/practicerig.h"
#include "testsupport/filesizelimit.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::PracticeRig;

// Each phase's text is its enum name behind a fixed prefix.
TEST(PracticeController, namesItsPhases) {
    EXPECT_EQ(practicePhaseText(PracticePhase::preparing), "PracticePhase.preparing");
    EXPECT_EQ(practicePhaseText(PracticePhase::ready), "PracticePhase.ready");
    EXPECT_EQ(practicePhaseText(PracticePhase::playing), "PracticePhase.playing");
    EXPECT_EQ(practicePhaseText(PracticePhase::finished), "PracticePhase.finished");
}

TEST(PracticeController, preparesItsNotesAndRendersTheGuideAtTheRunsSpeed) {
    PracticeRig rig;
    QList<NoteEvent> song = testing::evenNotes(3, 1.0, 1.0, 0.5, 60);
    song[1].syllable = QStringLiteral("ля");
    song[1].cents = 30;
    song[2].notSung = true;
    song[2].midi = 67;
    PracticeOptions options;
    options.transpose = 2;
    options.tempoScale = 1.5;
    PracticeController& engine = rig.make(song, options, Difficulty::medium(), 0, 1.25);
    QSignalSpy changes(&engine, &PracticeController::changed);

    ASSERT_EQ(engine.preparedNotes().size(), 3u);
    const NoteEvent& prepared = engine.preparedNotes()[1];
    // Transposing by 2 lifts 60 to 62.
    EXPECT_EQ(prepared.midi, 62);
    EXPECT_DOUBLE_EQ(prepared.start, 3.0);
    EXPECT_DOUBLE_EQ(prepared.end, 3.75);
    EXPECT_EQ(prepared.syllable, QStringLiteral("ля"));
    // The prepared note drops its 30 cents.
    EXPECT_EQ(prepared.cents, 0);
    EXPECT_TRUE(engine.preparedNotes()[2].notSung);
    // notes() are on the run's time line: the prepared times divided by the speed 1.25, so 3.0 s
    // becomes 2.4 s.
    EXPECT_DOUBLE_EQ(engine.notes()[1].start, 3.0 / 1.25);
    EXPECT_DOUBLE_EQ(engine.notes()[2].end, 5.25 / 1.25);
    EXPECT_EQ(engine.loMidi(), 62);
    // The unsung note 67, transposed to 69, still counts toward the range.
    EXPECT_EQ(engine.hiMidi(), 69);
    EXPECT_EQ(engine.phase(), PracticePhase::preparing);

    rig.prepare();
    EXPECT_EQ(engine.phase(), PracticePhase::ready);
    EXPECT_EQ(engine.errorText(), std::nullopt);
    // Preparation notifies exactly once.
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(engine.guidePath());
    const QFileInfo guide(*engine.guidePath());
    EXPECT_EQ(guide.absolutePath(), QDir(rig.folders.temporary()).absolutePath());
    EXPECT_TRUE(guide.fileName().startsWith("guide_") && guide.fileName().endsWith(".wav"));
    EXPECT_EQ(rig.guide().callsStartingWith("load "), QStringList{"load " + *engine.guidePath()});
    // The guide runs on the run's time line: the last end 5.25 / 1.25 s, then the 0.8 s tail.
    EXPECT_EQ(guide.size(), 44 + 2 * std::int64_t(std::ceil((4.2 + 0.8) * 44100)));
    // 5.0 s at 44100 Hz is 220500 mono 16-bit samples, 441000 bytes behind the header, and the run
    // lasts exactly as long as its guide.
    EXPECT_DOUBLE_EQ(engine.totalSec(), 4.2 + 0.8);
}

TEST(PracticeController, lengthensTheGuidesTailByThePositivePartOfTheOffset) {
    // The tail is 0.8 s plus a positive offset divided by the speed: 0.5 / 1 gives 1.3 s, 0.5 / 2
    // gives 1.05 s, and a negative offset leaves 0.8 s.
    const struct {
        double offsetSec;
        double speed;
        double tailSec;
    } cases[] = {
        {0.5, 1.0, 1.3},
        {0.5, 0.0, 1.3}, // a speed of 0 counts as 1
        {0.5, 2.0, 1.05},
        {-0.5, 1.0, 0.8},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case, so no file or setting carries over.
        PracticeRig rig;
        PracticeOptions options;
        options.noteOffsetSec = c.offsetSec;
        // Without notes the length of the run is the tail alone.
        EXPECT_DOUBLE_EQ(rig.make({}, options, Difficulty::medium(), 0, c.speed).totalSec(), c.tailSec)
            << c.offsetSec << " s at speed " << c.speed;
    }
}

TEST(PracticeController, aSecondPreparationReplacesTheFirstGuideFile) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(4));
    rig.prepare();
    const QString first = *engine.guidePath();
    rig.prepare();
    ASSERT_TRUE(engine.guidePath());
    EXPECT_NE(*engine.guidePath(), first);
    // The new guide gets a new name and the old file is removed, leaving a single guide_* in the
    // temporary folder.
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(rig.tempFiles("guide_*"), QStringList{QFileInfo(*engine.guidePath()).fileName()});
}

// Known folders whose temporary "folder" is a plain file, so no temporary file can be created in
// it.
class TemporaryIsAFile final : public testing::FakeKnownFolders {
public:
    TemporaryIsAFile() {
        QFile file(path());
        // The file is created empty, only so that the path exists as a file.
        file.open(QIODevice::WriteOnly);
    }
    QString temporary() const override { return path(); }
    QString path() const { return QDir(root()).filePath(QStringLiteral("not-a-folder")); }
};

// A guide file that the disk refuses midway says why in the system's words, in Russian.
TEST(PracticeController, aGuideThatTheDiskRefusesSaysWhyInRussian) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(3), {}, Difficulty::medium(), 0, 1);
    {
        // Files are limited to 4096 bytes while this block lasts; the 0.8 s tail alone is 70560
        // bytes, so the guide's write fails midway.
        const testing::FileSizeLimit limit(4096);
        rig.prepare();
    }
    ASSERT_TRUE(engine.errorText());
    // The system's reason follows in parentheses.
    EXPECT_EQ(*engine.errorText(),
              "Не удалось подготовить гид — возможно, не хватает свободного места. (файл "
              "больше, чем позволяет система)");
    // A failed write leaves neither a path nor a partial file.
    EXPECT_EQ(engine.guidePath(), std::nullopt);
    EXPECT_TRUE(rig.tempFiles("guide_*").isEmpty());
}

TEST(PracticeController, aGuideThatCannotBeWrittenLeavesTheRunToTheClocksFallback) {
    PracticeRig rig;
    TemporaryIsAFile folders;
    PracticeController& engine = rig.make(testing::evenNotes(3), {}, Difficulty::medium(), 0, 1, &folders);
    rig.prepare();
    // Even a guide that could not be written lets the engine reach ready.
    EXPECT_EQ(engine.phase(), PracticePhase::ready);
    ASSERT_TRUE(engine.errorText());
    EXPECT_TRUE(engine.errorText()->startsWith("Не удалось подготовить гид — возможно, не хватает свободного "
                                               "места. (Не удалось создать временный файл"));
    EXPECT_TRUE(engine.errorText()->endsWith(".)"));
    EXPECT_EQ(engine.guidePath(), std::nullopt);

    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runFor(1.9);
    // Without a guide no playback events open the clock; it opens by its 2 s fallback, between 1.9
    // and 2.1 s.
    EXPECT_TRUE(engine.clockHeld()) << "no guide events to open it";
    rig.runFor(0.2);
    EXPECT_FALSE(engine.clockHeld());
    rig.runFor(5.0);
    EXPECT_EQ(engine.phase(), PracticePhase::playing) << "no guide end either";
    // 7.1 s have passed since the start, less the 2 s held, so the position is 5.1 s.
    EXPECT_NEAR(engine.position(), 5.1, 0.02);
}

TEST(PracticeController, withoutMicrophonePermissionNothingChanges) {
    PracticeRig rig;
    rig.micPlays(testing::silencePcm(1));
    rig.mic->setPermission(false);
    PracticeController& engine = rig.make(testing::evenNotes(3));
    rig.prepare();
    QSignalSpy changes(&engine, &PracticeController::changed);
    // Denied permission makes start answer false with nothing changed: no error text, no recorder
    // start, no unpause and no notification.
    EXPECT_FALSE(rig.start());
    EXPECT_EQ(engine.phase(), PracticePhase::ready);
    EXPECT_EQ(engine.errorText(), std::nullopt);
    EXPECT_TRUE(rig.mic->starts().empty());
    EXPECT_EQ(rig.guide().count("set pause=no"), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST(PracticeController, saysWhyTheMicrophoneDidNotStart) {
    PracticeRig rig;
    rig.micPlays(testing::silencePcm(1));
    // Unlike a denied permission, a failed start shows its reason in parentheses and notifies
    // once.
    rig.mic->failStart(QStringLiteral("busy"));
    PracticeController& engine = rig.make(testing::evenNotes(3));
    rig.prepare();
    QSignalSpy changes(&engine, &PracticeController::changed);
    EXPECT_FALSE(rig.start());
    EXPECT_EQ(engine.errorText(),
              QStringLiteral("Микрофон не запустился — возможно, он занят другим приложением. (busy)"));
    EXPECT_EQ(engine.phase(), PracticePhase::ready);
    EXPECT_EQ(changes.count(), 1);
}

TEST(PracticeController, startsAtMarkerAWithTheGuideAtItsVolume) {
    PracticeRig rig;
    PracticeController& engine = rig.make(testing::evenNotes(10));
    // The preset 0.5 reaches the player as volume 50, on a 0 to 100 scale.
    engine.presetGuideVolume(0.5);
    rig.prepare();
    engine.beginScrub();
    engine.scrubTo(3.25);
    testing::run(*rig.clock, engine.endScrub());
    // Marker A is set at 3.25 s; the later scrub to 6.0 s moves only the playhead, and the run
    // still starts at A.
    engine.setA();
    engine.beginScrub();
    engine.scrubTo(6.0);
    testing::run(*rig.clock, engine.endScrub());

    QSignalSpy changes(&engine, &PracticeController::changed);
    ASSERT_TRUE(rig.start());
    EXPECT_EQ(engine.phase(), PracticePhase::playing);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_DOUBLE_EQ(engine.runStartSec(), 3.25);
    EXPECT_DOUBLE_EQ(engine.position(), 3.25);
    // The clock stays held right after the start until the guide's events or the fallback open it.
    EXPECT_TRUE(engine.clockHeld());
    EXPECT_EQ(rig.mic->starts().size(), 1u);
    EXPECT_TRUE(rig.mic->streaming());
    const QStringList sets = rig.guide().callsStartingWith("set ");
    // The last three settings come in this order: the volume, the seek to A, then the unpause.
    EXPECT_EQ(sets.mid(sets.size() - 3),
              (QStringList{"set volume=50.000000", "set time-pos=3.250000", "set pause=no"}));
}

TEST(PracticeController, disposingDuringTheRenderLeavesNoGuideFile) {
    PracticeRig rig;
    // A long guide keeps the render busy for a while.
    PracticeController& engine = rig.make(testing::evenNotes(300, 0, 1.0, 0.9));
    // The preparation is started without being awaited, so disposal lands while the guide is still
    // rendering.
    testing::Started preparing(engine.prepare());
    QSignalSpy changes(&engine, &PracticeController::changed);
    engine.dispose();
    preparing.finish(*rig.clock);
    EXPECT_TRUE(rig.tempFiles("guide_*").isEmpty());
    EXPECT_EQ(engine.guidePath(), std::nullopt);
    // The render finishing after disposal notifies nothing and keeps no file.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(rig.guide().disposed());
    EXPECT_TRUE(rig.mic->disposed());
}

TEST(PracticeController, disposingWhileTheStreamStartsLeavesNoRecorderOpen) {
    PracticeRig rig;
    rig.micPlays(testing::silencePcm(2));
    // The recorder takes 300 ms to start, and disposal comes at 100 ms, while start() is still
    // waiting on it.
    rig.mic->setStartDelayUs(300'000);
    PracticeController& engine = rig.make(testing::evenNotes(3));
    rig.prepare();
    auto started = std::make_shared<std::optional<bool>>();
    testing::Started starting(testing::answerInto(engine.start(), started));
    rig.runFor(0.1);
    ASSERT_FALSE(starting.done());
    engine.dispose();
    rig.runFor(1.0);
    starting.finish(*rig.clock);
    // The interrupted start answers false, the recorder is closed and the phase stays ready.
    EXPECT_EQ(*started, false);
    EXPECT_TRUE(rig.mic->disposed());
    EXPECT_FALSE(rig.mic->streaming());
    EXPECT_EQ(engine.phase(), PracticePhase::ready);
}

TEST(PracticeController, recordsThePracticeTimeOfADisposedRunOnce) {
    // A run taken to 8 s records 8 whether it is disposed while playing or stopped first and then
    // disposed, never twice; with recordPractice off nothing is recorded.
    const struct {
        const char* what;
        bool stopFirst;
        bool recordPractice;
        int recorded;
    } cases[] = {
        {"disposed while playing", false, true, 8},
        {"ended, then disposed", true, true, 8},
        {"a trial records nothing", false, false, 0},
    };
    for (const auto& c : cases) {
        PracticeRig rig;
        PracticeOptions options;
        options.recordPractice = c.recordPractice;
        PracticeController& engine = rig.make(testing::evenNotes(20), options);
        rig.prepare();
        rig.startReports();
        rig.startTicks();
        ASSERT_TRUE(rig.start());
        rig.runUntil([&] { return engine.position() >= 8.0; });
        if (c.stopFirst)
            testing::run(*rig.clock, engine.stopEarly());
        engine.dispose();
        // Gives the recording of the practice time a moment of the clock to run.
        rig.runFor(0.1);
        EXPECT_EQ(rig.settings.practiceSec(), c.recorded) << c.what;
    }
}

TEST(PracticeController, disposalReleasesThePlayersTheRecorderAndBothFiles) {
    PracticeRig rig;
    rig.micPlays(testing::tonePcm(3, 64));
    PracticeController& engine = rig.make(testing::evenNotes(20));
    rig.prepare();
    rig.startReports();
    rig.startTicks();
    ASSERT_TRUE(rig.start());
    rig.runFor(2.0);
    testing::run(*rig.clock, engine.stopEarly());
    ASSERT_TRUE(engine.voicePath());
    const QString take = *engine.voicePath();
    const QString guide = *engine.guidePath();
    ASSERT_TRUE(QFile::exists(take));

    QSignalSpy changes(&engine, &PracticeController::changed);
    engine.dispose();
    rig.runFor(0.1);
    EXPECT_FALSE(QFile::exists(take));
    EXPECT_FALSE(QFile::exists(guide));
    // Every player the rig's factory made, guide and others alike.
    for (const auto& player : rig.players.made)
        EXPECT_TRUE(player->disposed());
    EXPECT_TRUE(rig.mic->disposed());
    // Once disposed, neither a nudge nor a tick sends a change.
    engine.nudgeNoteOffset(0.1);
    engine.tick();
    EXPECT_EQ(changes.count(), 0) << "no notification after dispose";
}

} // namespace
} // namespace kiv
