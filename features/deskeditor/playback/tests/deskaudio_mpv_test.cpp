// The playback engine on real libmpv players (ao=null) and the machine's clock. Real time is
// involved: every wait is generous, and no assertion depends on how fast it went.
#include "features/deskeditor/playback/deskaudio.h"
#include "features/deskeditor/playback/tests/deskaudiompv.h"
#include "testsupport/fakefolders.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace kiv {
namespace {

constexpr int kPatienceMs = 8000;
// Players and clock agree within this once a start has settled, also on a loaded 2-core machine.
constexpr double kInStepSec = 0.25;

QString read(AudioPlayer& player, const char* name) {
    return testing::waitFor(player.property(QString::fromLatin1(name))).trimmed();
}
double readNumber(AudioPlayer& player, const char* name) {
    return read(player, name).toDouble();
}

QList<NoteEvent> melody(int notes) {
    QList<NoteEvent> out;
    for (int i = 0; i < notes; ++i) {
        NoteEvent note;
        note.midi = 60 + i % 7;
        note.start = 0.5 * i;
        note.end = 0.5 * i + 0.45;
        out.append(note);
    }
    return out;
}

class DeskAudioMpvTest : public ::testing::Test {
protected:
    std::shared_ptr<DeskTrack> track(const QString& name, double seconds) {
        const QString path = QDir(folders.root()).filePath(name);
        testing::writeTone(path, seconds);
        return std::make_shared<DeskTrack>(DeskTrack{path, name, 0.8, false});
    }
    QStringList guideFiles() const {
        return QDir(folders.temporary()).entryList({QStringLiteral("desk_guide_*")}, QDir::Files);
    }
    bool waitForPosition(double seconds) {
        return QTest::qWaitFor([&] { return engine->positionSec() >= seconds; }, kPatienceMs);
    }
    // Whether the player's position comes to agree with the engine clock + `offset`. A loaded
    // machine can hold a player back for a moment (the engine then joins it again), and reading a
    // property takes time of its own: each sample is bracketed by two clock readings, and the
    // player gets the patience to come into step rather than being judged by one instant.
    ::testing::AssertionResult inStep(AudioPlayer& player, double offset) {
        double lastPos = 0, lastBefore = 0, lastAfter = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                lastBefore = engine->positionSec() + offset;
                lastPos = readNumber(player, "time-pos");
                lastAfter = engine->positionSec() + offset;
                return lastPos >= lastBefore - kInStepSec && lastPos <= lastAfter + kInStepSec;
            },
            kPatienceMs);
        if (settled)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "player at " << lastPos << " s, clock between " << lastBefore
                                             << " and " << lastAfter << " s";
    }

    testing::FakeKnownFolders folders;
    testing::WatchedMpvPlayers players;
    std::shared_ptr<DeskAudio> engine = makeDeskAudio(players, folders);
};

TEST_F(DeskAudioMpvTest, playsTheGuideAndATrackOnOneClockThroughASeekAndAKeyChange) {
    const QString notAudio = QDir(folders.root()).filePath(QStringLiteral("notes.mp3"));
    QFile file(notAudio);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("это не звук");
    file.close();
    const DeskTracks tracks{track(QStringLiteral("minus.wav"), 8.0),
                            std::make_shared<DeskTrack>(DeskTrack{notAudio, QStringLiteral("текст")})};

    testing::waitFor(engine->setGuideNotes(melody(16)));
    testing::waitFor(engine->setTracks(tracks));
    testing::waitFor(engine->setTrackOffset(0.5));
    EXPECT_NEAR(engine->tracksEndSec(), 7.5, 0.05) << "the file that is no sound does not count";
    ASSERT_EQ(players.made.size(), 3u);
    AudioPlayer& guide = *players.made[0];
    AudioPlayer& minus = *players.made[1];
    EXPECT_NEAR(readNumber(guide, "duration"), 7.95 + 0.3, 0.01);

    testing::waitFor(engine->play());
    ASSERT_TRUE(waitForPosition(1.5));
    EXPECT_TRUE(inStep(guide, 0));
    EXPECT_TRUE(inStep(minus, 0.5));
    EXPECT_EQ(read(*players.made[2], "pause"), "yes");

    // The clock starts where the sound is heard: behind 4 s by the silence that the output
    // still held.
    QElapsedTimer sinceSeek;
    sinceSeek.start();
    testing::waitFor(engine->seek(4.0));
    const double afterSeek = engine->positionSec();
    EXPECT_GE(afterSeek, 4.0 - kInStepSec);
    EXPECT_LE(afterSeek, 4.0 + sinceSeek.elapsed() / 1000.0 + kInStepSec);
    ASSERT_TRUE(waitForPosition(4.6));
    EXPECT_TRUE(inStep(minus, 0.5));

    testing::waitFor(engine->setTranspose(2));
    const QString rubberband = QStringLiteral("сдвиг ×1.122 · rubberband");
    EXPECT_EQ(engine->pitchStatus(), (QStringList{rubberband, rubberband}));
    EXPECT_TRUE(engine->pitchFiltersOk());
    EXPECT_TRUE(read(minus, "af").startsWith("rubberband"));
    const double shifted = engine->positionSec();
    ASSERT_TRUE(waitForPosition(shifted + 0.6));
    EXPECT_TRUE(inStep(minus, 0.5));

    testing::waitFor(engine->pause());
    EXPECT_EQ(read(guide, "pause"), "yes");
    EXPECT_EQ(read(minus, "pause"), "yes");
}

TEST_F(DeskAudioMpvTest, disposesWhilePlayingAndRenderingAndLeavesNoGuideFile) {
    testing::waitFor(engine->setGuideNotes(melody(8)));
    testing::waitFor(engine->setTracks(DeskTracks{track(QStringLiteral("minus.wav"), 6.0)}));
    testing::waitFor(engine->play());
    ASSERT_TRUE(waitForPosition(0.5));
    ASSERT_EQ(guideFiles().size(), 1);

    QCoro::Task<void> rendering = engine->setGuideNotes(melody(40));
    engine->dispose();
    std::weak_ptr<DeskAudio> alive = engine;
    engine.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.expired(); }, kPatienceMs)) << "a flow never ended";
    EXPECT_TRUE(guideFiles().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(players.made.begin(), players.made.end(),
                               [](const auto& p) { return p->disposed(); });
        },
        kPatienceMs));
}

} // namespace
} // namespace kiv
