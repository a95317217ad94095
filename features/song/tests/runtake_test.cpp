// The take alone: what it keeps of the microphone's chunks, the silence it is padded with, and
// the WAV file written from it.
#include "core/audio/wavreader.h"
#include "features/song/runtake.h"
#include "testsupport/fakefolders.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <limits>

namespace kiv {
namespace {

// The first chunk leaves 10 bytes of room. The 4,096-byte chunk that crosses the cap is appended
// whole, so a take may end up to one chunk past kMaxBytes, and every chunk after that is refused.
TEST(RunTake, keepsWholeChunksUntilItHoldsThreeHundredSeconds) {
    RunTake take;
    take.record(QByteArray(RunTake::kMaxBytes - 10, '\1'));
    take.record(QByteArray(4096, '\2'));
    EXPECT_EQ(take.bytes().size(), RunTake::kMaxBytes - 10 + 4096) << "the chunk that crosses is kept whole";
    take.record(QByteArray(4096, '\3'));
    EXPECT_EQ(take.bytes().size(), RunTake::kMaxBytes - 10 + 4096) << "none after it";
    // The last byte still belongs to the second chunk, so none of the third chunk was appended.
    EXPECT_EQ(take.bytes().back(), '\2');
}

TEST(RunTake, padsALateStartWithinTheCapAndASkipBeyondIt) {
    // 0.3 s at 44,100 Hz is 13,230 mono samples of two bytes each: 13,230 × 2 = 26,460 bytes.
    const qsizetype room = 26'460; // 0.3 s
    const struct {
        const char* what;
        qsizetype held;
        double seconds;
        bool skip;
        qsizetype added;
    } cases[] = {
        {"0.3 s late: 13,230 samples", 0, 0.3, false, 26'460},
        {"up to the cap exactly", RunTake::kMaxBytes - room, 0.3, false, 26'460},
        {"a sample beyond the cap: nothing", RunTake::kMaxBytes - room + 2, 0.3, false, 0},
        {"not late", 0, -0.1, false, 0},
        {"a gap that is no number", 0, std::numeric_limits<double>::quiet_NaN(), false, 0},
        {"a gap far beyond any take", 0, 1e300, false, 0},
        {"a skip of 5 s: 441,000 bytes", 0, 5.0, true, 441'000},
        {"a skip beyond the cap", RunTake::kMaxBytes, 0.3, true, 26'460},
        {"no skip back", 0, -1.0, true, 0},
    };
    // Padding is all or nothing within kMaxBytes: the row two bytes (one sample) over the cap adds
    // no silence at all. A skip is not capped: it adds 5 × 44,100 × 2 = 441,000 bytes, or 26,460
    // even on a full take. Negative, NaN and huge gaps add nothing.
    for (const auto& c : cases) {
        RunTake take;
        take.record(QByteArray(c.held, '\1'));
        if (c.skip)
            take.skipSilence(c.seconds);
        else
            take.padSilence(c.seconds);
        EXPECT_EQ(take.bytes().size() - c.held, c.added) << c.what;
        // The held bytes are all 1, so counting zeros after them checks that every added byte is
        // silence.
        EXPECT_TRUE(take.bytes().mid(c.held).count('\0') == c.added) << c.what << ": silence";
    }
}

TEST(RunTake, writesItsBytesAsAMonoWavAndDeletesOnlyWhatItDiscards) {
    testing::FakeKnownFolders folders;
    RunTake take;
    take.write(folders.temporary());
    EXPECT_EQ(take.path(), std::nullopt) << "nothing recorded, no file";
    EXPECT_TRUE(QDir(folders.temporary()).isEmpty());

    QByteArray pcm;
    // 4,410 little-endian 16-bit samples, 0.1 s at 44,100 Hz, with each high byte masked to 0x7F.
    // The bytes after the WAV header must come back exactly as recorded.
    for (int i = 0; i < 4410; ++i)
        pcm.append(char(i & 0xFF)).append(char((i >> 8) & 0x7F));
    take.record(pcm);
    take.write(folders.temporary());
    ASSERT_TRUE(take.path());
    EXPECT_TRUE(QFileInfo(*take.path()).fileName().startsWith("voice_"));
    EXPECT_TRUE(take.path()->endsWith(".wav"));
    const WavInfo info = WavReader::readInfo(*take.path());
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames(), 4410);
    QFile file(*take.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek(info.dataOffset);
    EXPECT_EQ(file.readAll(), pcm);

    const QString first = *take.path();
    // forget drops the take's hold on its file without deleting it. The next write then makes a
    // new file, and discard later removes only that one.
    take.forget();
    EXPECT_EQ(take.path(), std::nullopt);
    EXPECT_TRUE(QFile::exists(first)) << "a forgotten file stays";
    take.write(folders.temporary());
    ASSERT_TRUE(take.path());
    EXPECT_NE(*take.path(), first);
    const QString second = *take.path();
    take.discard();
    EXPECT_EQ(take.path(), std::nullopt);
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_TRUE(QFile::exists(first));

    // A folder that cannot take the file leaves no take.
    take.write(QDir(folders.root()).filePath("missing/folder"));
    EXPECT_EQ(take.path(), std::nullopt);
}

} // namespace
} // namespace kiv
