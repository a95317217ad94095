/*
 * Checks WavReader against SoX-written fixtures and files built byte by byte with the wavbytes
 * helpers. readInfo must turn a header into a WavInfo of rate, channels, bits, data offset and
 * data size, walking chunks as other tools write them. It must refuse each unusable file with its
 * Russian message, a format failure as WavFormatException and an unreadable path as UserError.
 * readChannel, readMono and readInto take that WavInfo and must read the same scaled samples whole
 * or in blocks, with frames the file lacks read as 0, while isTruncated reports a data size the
 * file does not hold.
 */
#include "core/audio/wavreader.h"
#include "wavbytes.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

QString fixture(const char* name) {
    // KIV_FIXTURES_DIR is a string literal joined to "/" at compile time.
    return QStringLiteral(KIV_FIXTURES_DIR "/") + name;
}

// The scaling the reader must match exactly: divided by 32768 in double, then narrowed, so -32768
// becomes -1.0 and 32767 just under 1.
std::vector<float> scaled(const std::vector<int>& values) {
    std::vector<float> out;
    for (int v : values)
        out.push_back(float(v / 32768.0));
    return out;
}

TEST(WavReader, readsFilesWrittenBySox) {
    // The samples each fixture was made from (see fixtures/README.md), one list per channel.
    const struct {
        const char* file;
        int sampleRate;
        qint64 dataOffset;
        std::vector<std::vector<int>> channels;
        std::vector<float> mono;
    } cases[] = {
        {"mono16.wav", 22050, 44, {{0, 1, -1, 16384, -16384, 32767, -32768, 12345}}, {}},
        {"stereo16.wav",
         44100,
         44,
         {{16384, 32767, -1, 1000}, {-16384, -32768, 3, -3000}},
         {0.0f, float(-0.5 / 32768), float(1 / 32768.0), float(-1000 / 32768.0)}},
        // Extensible with a PCM sub-format and a "fact" chunk before "data".
        {"quad16.wav",
         8000,
         80,
         {{1, -32768}, {2, 32767}, {3, -16384}, {4, 16384}},
         {float(2.5 / 32768), float(-0.25 / 32768)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = fixture(c.file);
        const WavInfo info = WavReader::readInfo(path);
        const int channels = int(c.channels.size());
        const qint64 frames = qint64(c.channels[0].size());
        // dataBytes is frames x channels x 2, since every case is 16-bit.
        EXPECT_EQ(info, (WavInfo{c.sampleRate, channels, 16, c.dataOffset, frames * channels * 2}));
        EXPECT_EQ(info.frames(), frames);
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ(WavReader::readChannel(path, info, ch), scaled(c.channels[size_t(ch)])) << ch;
        // For a one-channel file the mix is that channel itself.
        EXPECT_EQ(WavReader::readMono(path, info), channels == 1 ? scaled(c.channels[0]) : c.mono);

        // Whole, it holds what its header promises; a copy that lost its last byte does not.
        EXPECT_FALSE(WavReader::isTruncated(path));
        // The cut copy lives in a temporary folder removed with `dir`, leaving the fixture
        // untouched.
        QTemporaryDir dir;
        const QString cut = dir.filePath("cut.wav");
        const QByteArray bytes = readFile(path);
        writeFile(cut, bytes.left(bytes.size() - 1));
        EXPECT_TRUE(WavReader::isTruncated(cut));
    }
}

TEST(WavReader, reportsEachUnusableFileInRussian) {
    // Valid "fmt " and "data" chunks for splicing into the broken files below.
    const QByteArray fmt = chunk("fmt ", fmtBody(1, 1, 8000, 16));
    const QByteArray data = chunk("data", QByteArray(4, '\0'));
    const struct {
        const char* what;
        QByteArray bytes; // empty: the fixture `file`
        const char* file;
        const char* message;
    } cases[] = {
        {"too short", "RIFF" + le32(4) + "WAV", nullptr, "Это не WAV-файл"},
        {"not RIFF", "RIFX" + le32(4) + "WAVE" + fmt + data, nullptr, "Это не WAV-файл"},
        {"not WAVE", "RIFF" + le32(4) + "AVI " + fmt + data, nullptr, "Это не WAV-файл"},
        {"short fmt", riff(chunk("fmt ", fmtBody(1, 1, 8000, 16).left(14)) + data), nullptr,
         "Битый заголовок WAV"},
        {"fmt cut by the end of the file", riff(chunk("fmt ", QByteArray(8, '\1'), 16)), nullptr,
         "Битый заголовок WAV"},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 8000, 16)) + data), nullptr, "Битый заголовок WAV"},
        {"no sample rate", riff(chunk("fmt ", fmtBody(1, 1, 0, 16)) + data), nullptr, "Битый заголовок WAV"},
        {"data before fmt", riff(data + fmt), nullptr, "В WAV нет описания формата перед данными"},
        {"no data chunk", riff(fmt + chunk("LIST", "INFO")), nullptr, "В WAV нет звуковых данных"},
        {"float, by SoX",
         {},
         "float32.wav",
         "Поддерживается только 16-битный PCM WAV (здесь формат 3, 32 бит)"},
        {"24-bit extensible, by SoX",
         {},
         "pcm24.wav",
         "Поддерживается только 16-битный PCM WAV (здесь формат 1, 24 бит)"},
        {"extensible float", riff(chunk("fmt ", extensibleFmtBody(3, 2, 48000, 32)) + data), nullptr,
         "Поддерживается только 16-битный PCM WAV (здесь формат 3, 32 бит)"},
        // Too short to hold the sub-format: the code stays 0xFFFE.
        {"extensible without sub-format", riff(chunk("fmt ", fmtBody(0xFFFE, 1, 8000, 16)) + data), nullptr,
         "Поддерживается только 16-битный PCM WAV (здесь формат 65534, 16 бит)"},
    };
    // One path is reused and overwritten by each built case; fixture cases read their own file
    // instead.
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString path = dir.filePath("case.wav");
        if (c.file)
            path = fixture(c.file);
        else
            writeFile(path, c.bytes);
        // Only WavFormatException is caught here, so any other exception, or none, fails the case.
        try {
            WavReader::readInfo(path);
            ADD_FAILURE() << "no failure";
        } catch (const WavFormatException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(WavReader, walksChunksAsOtherToolsWriteThem) {
    // Every case carries this stereo 48 kHz format, so one expected WavInfo shape fits all of
    // them.
    const QByteArray fmt = chunk("fmt ", fmtBody(1, 2, 48000, 16));
    // Two frames; channel 1 holds -200 and -400.
    const QByteArray frames = le16(100) + le16(-200) + le16(300) + le16(-400);
    // A 16-byte LIST body, so the chunk is 24 bytes and data starts at 36 + 24 + 8 = 68.
    const QByteArray list = "INFOISFT" + le32(4) + QByteArray("kiv\0", 4);
    const struct {
        const char* what;
        QByteArray bytes;
        qint64 dataOffset;
        qint64 dataBytes;
        bool truncated = false; // its data size promises more than the file holds
    } cases[] = {
        {"a LIST chunk between fmt and data", riff(fmt + chunk("LIST", list) + chunk("data", frames)), 68, 8},
        {"an odd chunk and its pad byte", riff(fmt + chunk("junk", "abc") + chunk("data", frames)), 56, 8},
        {"data size 0: the rest of the file", riff(fmt + chunk("data", frames, 0)), 44, 8},
        {"data size past the end: the rest of the file", riff(fmt + chunk("data", frames, 1000)), 44, 8,
         true},
        {"data size one byte past the end", riff(fmt + chunk("data", frames, 9)), 44, 8, true},
        {"a chunk after the data", riff(fmt + chunk("data", frames) + chunk("LIST", list)), 44, 8},
        {"extensible PCM", riff(chunk("fmt ", extensibleFmtBody(1, 2, 48000, 16)) + chunk("data", frames)),
         68, 8},
        {"a later fmt replaces an earlier one",
         riff(chunk("fmt ", fmtBody(3, 1, 8000, 32)) + fmt + chunk("data", frames)), 68, 8},
        {"a trailing partial frame", riff(fmt + chunk("data", frames + "\1\2")), 44, 10},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("case.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.bytes);
        const WavInfo info = WavReader::readInfo(path);
        EXPECT_EQ(info, (WavInfo{48000, 2, 16, c.dataOffset, c.dataBytes}));
        EXPECT_EQ(WavReader::readChannel(path, info, 1), scaled({-200, -400}));
        EXPECT_EQ(WavReader::isTruncated(path), c.truncated);
    }
}

TEST(WavReader, readsAcrossItsBufferAndLeavesWhatATruncatedFileLacksAtZero) {
    // 70,000 stereo frames: more than one 65,536-frame read.
    constexpr int kFrames = 70000;
    // These cover the full 16-bit range with no two neighbours alike, so any misplaced sample
    // shows.
    auto left = [](int i) { return (i * 37) % 65536 - 32768; };
    auto right = [](int i) { return 32767 - (i * 101) % 65536; };
    QByteArray samples;
    for (int i = 0; i < kFrames; ++i)
        samples += le16(left(i)) + le16(right(i));
    QTemporaryDir dir;
    const QString path = dir.filePath("long.wav");
    writeFile(path, riff(chunk("fmt ", fmtBody(1, 2, 44100, 16)) + chunk("data", samples)));
    // The WavInfo is taken while the file is whole, so it still promises 70,000 frames after the
    // cut.
    const WavInfo info = WavReader::readInfo(path);
    ASSERT_EQ(info.frames(), kFrames);

    // Cut the last frame and a half off after the facts were read.
    QFile(path).resize(QFileInfo(path).size() - 6);
    const std::vector<float> l = WavReader::readChannel(path, info, 0);
    const std::vector<float> r = WavReader::readChannel(path, info, 1);
    const std::vector<float> mono = WavReader::readMono(path, info);
    ASSERT_EQ(l.size(), size_t(kFrames));
    ASSERT_EQ(mono.size(), size_t(kFrames));
    for (int i = 0; i < kFrames - 2; ++i) {
        ASSERT_EQ(l[size_t(i)], float(left(i) / 32768.0)) << i;
        ASSERT_EQ(r[size_t(i)], float(right(i) / 32768.0)) << i;
        // The mix averages the two scaled samples in double, then narrows.
        ASSERT_EQ(mono[size_t(i)], float((left(i) / 32768.0 + right(i) / 32768.0) / 2)) << i;
    }
    for (int i = kFrames - 2; i < kFrames; ++i)
        EXPECT_EQ(l[size_t(i)], 0.0f) << i;

    // In blocks that straddle the reads and the end, each channel and the mix read as they do
    // whole, and the frames past the data as 0.
    for (const auto& [channel, signal] : {std::pair(0, &l), std::pair(1, &r), std::pair(-1, &mono)}) {
        std::vector<float> blocks;
        // Prefilled with 1.0, so any slot readInto leaves unwritten shows up as a mismatch.
        std::vector<float> block(7919, 1.0f);
        for (std::int64_t first = 0; first < kFrames + 5000; first += std::int64_t(block.size())) {
            WavReader::readInto(path, info, channel, first, block);
            blocks.insert(blocks.end(), block.begin(), block.end());
        }
        std::vector<float> expected = *signal;
        // Past the data every frame must read 0.
        expected.resize(blocks.size(), 0.0f);
        EXPECT_EQ(blocks, expected) << "channel " << channel;
    }
}

// What is not a file says so, whatever an earlier call left in errno: Qt refuses a folder and a
// device it cannot seek by itself, with no system call that fails.
TEST(WavReader, saysWhyAPathCannotBeReadWhateverErrnoHeldBefore) {
    QTemporaryDir dir;
    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {dir.path(), "не файл"},
        {"/dev/null", "не файл"},
        {dir.filePath("missing.wav"), "файл не найден"},
    };
    for (const auto& c : cases) {
        for (const int before : {0, ENOENT, EACCES}) {
            // errno is set to each of 0, ENOENT and EACCES beforehand, and the message must not
            // change: the reason has to come from what the path is, not from a stale errno.
            errno = before;
            try {
                WavReader::readInfo(c.path);
                ADD_FAILURE() << "read " << c.path.toStdString();
            } catch (const UserError& e) {
                // The path appears with native separators.
                EXPECT_EQ(e.message(), "Не удалось прочитать файл " + QDir::toNativeSeparators(c.path) +
                                           ": " + QString::fromUtf8(c.reason))
                    << before;
            }
        }
    }
}

TEST(WavReader, rejectsAChannelOutsideTheFileBeforeOpeningIt) {
    const WavInfo info{44100, 2, 16, 44, 8};
    // readChannel takes 0 to channels - 1; readInto also allows -1 for the mix, so its first bad
    // channel below zero is -2.
    for (int channel : {-1, 2})
        EXPECT_THROW(WavReader::readChannel("/no/such/file.wav", info, channel), std::out_of_range);
    std::vector<float> block(4);
    for (int channel : {-2, 2})
        EXPECT_THROW(WavReader::readInto("/no/such/file.wav", info, channel, 0, block), std::out_of_range);
    // A negative first frame is refused as well; every range check comes before the nonexistent
    // path is touched.
    EXPECT_THROW(WavReader::readInto("/no/such/file.wav", info, 0, -1, block), std::out_of_range);
    // A file that cannot be opened is the platform's failure, not a format one.
    try {
        WavReader::readInfo("/no/such/file.wav");
        ADD_FAILURE() << "no failure";
    } catch (const WavFormatException&) {
        ADD_FAILURE() << "a missing file is not a format failure";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не удалось прочитать файл /no/such/file.wav: файл не найден"));
    }
}

} // namespace
} // namespace kiv
