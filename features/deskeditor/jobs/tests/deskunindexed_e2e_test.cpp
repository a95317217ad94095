#include "features/deskeditor/jobs/deskexport.h"
#include "features/deskeditor/jobs/deskoctavecheck.h"
#include "flowtesting.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/tools.h"
#include "testsupport/wait.h"

#include <QTemporaryDir>

namespace kiv {
namespace {

// Three seconds of a 220 Hz tone as a 32 kbit/s mp3, then 5.5 MB of zeros, as a cutter may leave
// a file: FFmpeg drops the Info header that no longer fits the file's size and divides the size
// by the bit rate, 23 minutes.
QString makeUnindexedMp3(const QTemporaryDir& dir) {
    const QString path = dir.filePath("Голос.mp3");
    testing::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=220:duration=3:sample_rate=44100", "-ac", "1", "-c:a",
                                "libmp3lame", "-b:a", "32k", path});
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray(5'500'000, '\0'));
    return path;
}

TEST(UnindexedSource, theOctaveCheckAnalysesAShortVocalThatFfmpegGuessesAtTwentyThreeMinutes) {
    QTemporaryDir dir;
    const QString vocal = makeUnindexedMp3(dir);
    FfmpegMediaService media;
    testing::FakeKnownFolders folders;
    DeskJobServices services;
    services.media = &media;
    services.folders = &folders;
    try {
        const PitchTrack track = testing::waitFor(deskAnalyseVocalFile(services, vocal));
        ASSERT_FALSE(track.isEmpty());
        EXPECT_NEAR(track.midi()[0], 57, 0.05);
    } catch (const UserError& error) {
        ADD_FAILURE() << error.message().toStdString();
    }
    EXPECT_TRUE(QDir(folders.temporary()).entryList(QDir::Files).isEmpty());
}

// The real probe, answered on the loop's thread so that the flow's test time needs no wait for
// a pool thread; the export stops before anything is decoded.
class LoopThreadProbe : public MediaService {
public:
    QCoro::Task<MediaInfo> probe(QString path) override { co_return FfmpegMediaService::probeSync(path); }
    QCoro::Task<QString> convertToWav(QString, QString, std::optional<int>, std::optional<int>) override {
        ADD_FAILURE() << "the export decoded the source";
        co_return QString();
    }
    QCoro::Task<QString> convertToM4a(QString, QString) override {
        ADD_FAILURE() << "the export encoded an m4a";
        co_return QString();
    }
};

class UnindexedExportTest : public testing::FlowTest {};

TEST_F(UnindexedExportTest, theExportShowsAndJudgesTheLengthThatDecodes) {
    QTemporaryDir dir;
    LoopThreadProbe media;
    services.media = &media;
    DeskTrack track;
    track.path = makeUnindexedMp3(dir);
    track.name = "Голос";
    auto flow = testing::settle([](QWidget* c, DeskJobServices s, DeskTrack t) -> QCoro::Task<bool> {
        const QStringList paths = QStringList(t.path);
        QCoro::Task<void> exported = exportTrackAs(c, s, paths, t, 2, 0.85);
        co_await exported;
        co_return true;
    }(page, services, track));
    settle();
    ASSERT_EQ(topTitle(), "Сохранить «Голос» как…");
    EXPECT_EQ(topModal()->findChild<QLabel*>("change")->text(),
              "Тональность +2 полут., темп ×0,85 · 0:03 → 0:04");
    press("Выбрать место…");
    // No "больше 12 минут" question: the save dialog comes next, and is cancelled.
    EXPECT_EQ(dialogs.asked, QStringList("Сохранить «Голос» как"));
    testing::runUntil(*clock, [&] { return flow->done; });
    EXPECT_EQ(topModal(), nullptr);
}

} // namespace
} // namespace kiv
