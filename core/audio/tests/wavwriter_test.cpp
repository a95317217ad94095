/*
 * Checks WavWriter from open to close, reading back the bytes with the wavbytes helpers and
 * WavReader. open writes a 44-byte header at once, writeFrames turns float channels into
 * interleaved 16-bit samples, rounding halves away from zero and clamping, and dataBytes counts
 * what was written. close leaves a header true to the data, while abort deletes the file, closed
 * or not. encodeFrames and writeEncoded split that encoding from the writing and must give the
 * same file. Wrong calls must throw before anything reaches the file, and a failed open must leave
 * no file.
 */
#include "core/audio/wavreader.h"
#include "core/audio/wavwriter.h"
#include "testsupport/filesizelimit.h"
#include "wavbytes.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// A sample is x x 32768, rounded half away from zero and clamped to [-32768, 32767]: 1.0 gives
// 32768, clamped to 32767; 0.5 / 32768 rounds to 1; 32767.5 / 32768 rounds to 32768, clamped to
// 32767; NaN gives 0.
TEST(WavWriter, roundsSamplesHalvesAwayFromZeroAndClamps) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float x;
        int sample;
    } cases[] = {
        {1.0f, 32767},
        {-1.0f, -32768},
        {0.5f, 16384},
        {-0.5f, -16384},
        {0.5f / 32768, 1},
        {-0.5f / 32768, -1},
        {0.49f / 32768, 0},
        {2.0f, 32767},
        {-kInf, -32768},
        {kInf, 32767},
        {std::nanf(""), 0},
        {float(12345.0 / 32768), 12345},
        // Just below a half, and halves at the clamps.
        {std::nextafter(0.5f, 0.0f) / 32768, 0},
        {-std::nextafter(1.5f, 0.0f) / 32768, -1},
        {32767.5f / 32768, 32767},
        {-32768.5f / 32768, -32768},
    };
    std::vector<float> samples;
    for (const auto& c : cases)
        samples.push_back(c.x);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    WavWriter writer = WavWriter::open(path, 1, 8000);
    const std::vector<std::vector<float>> channels{samples};
    // All at once (four at a time) and one by one (the rest of a block): the same values.
    writer.writeFrames(channels, 0, qint64(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i)
        writer.writeFrames(channels, qint64(i), 1);
    writer.close();
    const QByteArray wav = readFile(path);
    const auto n = qint64(std::size(cases));
    // Each case is written twice, once per pass, 2 bytes each: 44 + 4n.
    ASSERT_EQ(wav.size(), 44 + 4 * n);
    for (qint64 i = 0; i < n; ++i) {
        EXPECT_EQ(sampleAt(wav, i), cases[i].sample) << cases[i].x;
        EXPECT_EQ(sampleAt(wav, n + i), cases[i].sample) << cases[i].x;
    }
}

TEST(WavWriter, writesBlocksThatReadBackFromEveryOffset) {
    // 70,000 stereo frames, written in two calls from offsets into longer arrays: more than one
    // 32,768-frame block per call, and more than one 65,536-frame read back.
    constexpr int kFrames = 70000;
    constexpr int kSkip = 5;
    std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames + 2 * kSkip));
    for (int i = 0; i < kFrames + 2 * kSkip; ++i) {
        // The values are exact multiples of 1/32768, so each reads back as the very float written.
        channels[0][size_t(i)] = float(((i * 37) % 65536 - 32768) / 32768.0);
        channels[1][size_t(i)] = float((32767 - (i * 101) % 65536) / 32768.0);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    WavWriter writer = WavWriter::open(path, 2, 48000);
    EXPECT_EQ(readFile(path).size(), 44); // the header is there from the start
    // Starting at offset 5 and then continuing at 40005 leaves 5 unused values at each end, so an
    // offset mistake reads back wrong values.
    writer.writeFrames(channels, kSkip, 40000);
    writer.writeFrames(channels, kSkip + 40000, kFrames - 40000);
    // 70,000 frames x 2 channels x 2 bytes.
    EXPECT_EQ(writer.dataBytes(), qint64(kFrames) * 4);
    writer.close();

    expectPlainHeader(readFile(path), 2, 48000, kFrames * 4);
    const WavInfo info = WavReader::readInfo(path);
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> back = WavReader::readChannel(path, info, c);
        const std::vector<float> expected(channels[size_t(c)].begin() + kSkip,
                                          channels[size_t(c)].end() - kSkip);
        EXPECT_EQ(back, expected) << c;
    }
}

// The bytes made apart from the writer, as the export worker makes them on other threads, are
// the bytes that writeFrames writes: three channels (a stride no vector form assumes), blocks of
// either size through one reused buffer, and a file of the same bytes.
TEST(WavWriter, encodesApartTheBytesThatItWrites) {
    constexpr int kFrames = 70001;
    // Channel 2 peaks at 1.5, beyond full scale, so clamping goes through both paths too.
    std::vector<std::vector<float>> channels(3, std::vector<float>(kFrames + 3));
    for (int i = 0; i < kFrames + 3; ++i)
        for (int c = 0; c < 3; ++c)
            channels[size_t(c)][size_t(i)] = float(std::sin(0.001 * i * (c + 1)) * (c == 2 ? 1.5 : 0.9));
    QTemporaryDir dir;
    WavWriter direct = WavWriter::open(dir.filePath("direct.wav"), 3, 44100);
    direct.writeFrames(channels, 3, kFrames);
    direct.close();
    WavWriter apart = WavWriter::open(dir.filePath("apart.wav"), 3, 44100);
    std::vector<char> bytes;
    // The second call gets a buffer already filled by the first; its size after shows encodeFrames
    // replaces the buffer's contents rather than appending to them.
    WavWriter::encodeFrames(channels, 3, 40003, bytes);
    apart.writeEncoded(bytes);
    WavWriter::encodeFrames(channels, 40006, kFrames - 40003, bytes);
    // 29,998 frames x 3 channels x 2 bytes.
    EXPECT_EQ(bytes.size(), size_t(kFrames - 40003) * 6);
    apart.writeEncoded(bytes);
    // Only whole frames.
    EXPECT_THROW(apart.writeEncoded(std::span<const char>(bytes.data(), 7)), std::invalid_argument);
    EXPECT_EQ(apart.dataBytes(), qint64(kFrames) * 6);
    apart.close();
    EXPECT_EQ(readFile(dir.filePath("apart.wav")), readFile(dir.filePath("direct.wav")));
    // Offset 3 plus 70,002 frames runs past the 70,004 values each channel holds.
    EXPECT_THROW(WavWriter::encodeFrames(channels, 3, kFrames + 1, bytes), std::out_of_range);
}

TEST(WavWriter, refusesAWrongCallWithoutWritingAnything) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    WavWriter writer = WavWriter::open(path, 2, 44100);
    const std::vector<std::vector<float>> stereo(2, std::vector<float>(10, 0.25f));
    // 4 stereo frames, 16 bytes; every refused call below must leave exactly these.
    writer.writeFrames(stereo, 0, 4);

    const std::vector<std::vector<float>> mono(1, std::vector<float>(10));
    try {
        writer.writeFrames(mono, 0, 4);
        ADD_FAILURE() << "no failure";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "каналов 1, а в файле 2");
    }
    // 2^31 stereo frames are 8 GiB: refused before the arrays are even looked at.
    try {
        // 2^31 frames x 4 bytes is 8 GiB, so the size check fires although each array holds only
        // 10 frames.
        writer.writeFrames(stereo, 0, qint64(1) << 31);
        ADD_FAILURE() << "no failure";
    } catch (const WavFormatException& e) {
        EXPECT_EQ(e.message(), "Результат не помещается в WAV (больше 4 ГБ)");
    }
    // Ranges past the 10 frames, a negative offset, and a negative count.
    const struct { qint64 offset, count; } outside[] = {{0, 11}, {7, 4}, {-1, 2}, {0, -1}};
    for (const auto& c : outside)
        EXPECT_THROW(writer.writeFrames(stereo, c.offset, c.count), std::out_of_range);

    EXPECT_EQ(writer.dataBytes(), 16);
    writer.close();
    // The header, rewritten at close, counts only the 16 bytes that were accepted.
    expectPlainHeader(readFile(path), 2, 44100, 16);
    EXPECT_EQ(readFile(path).size(), 44 + 16);
}

TEST(WavWriter, closesOnceAndAbortDeletesEvenAFinishedFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    WavWriter writer = WavWriter::open(path, 1, 22050);
    const std::vector<std::vector<float>> mono(1, std::vector<float>(3, -0.5f));
    writer.writeFrames(mono, 0, 3);
    writer.close();
    const QByteArray closed = readFile(path);
    expectPlainHeader(closed, 1, 22050, 6);
    // A second close changes nothing on disk.
    writer.close();
    EXPECT_EQ(readFile(path), closed);
    // abort after close still removes the finished file.
    writer.abort();
    EXPECT_FALSE(QFileInfo::exists(path));

    // The same path is reused after the delete; an open writer that is aborted leaves nothing
    // either.
    WavWriter open = WavWriter::open(path, 1, 22050);
    open.writeFrames(mono, 0, 3);
    open.abort();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(WavWriter, failsToOpenInAMissingFolderWithAUserErrorThatSaysWhy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/out.wav");
    try {
        WavWriter::open(path, 1, 44100);
        ADD_FAILURE() << "no failure";
    } catch (const UserError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не удалось записать файл %1: папка не найдена").arg(path));
    }
}

TEST(WavWriter, aHeaderThatCannotBeWrittenLeavesNoFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.wav");
    {
        // While `full` is in scope, writing the header fails; leaving the block before the check
        // below makes the outcome depend on open alone.
        FileSizeLimit full(0);
        try {
            WavWriter::open(path, 2, 44100);
            ADD_FAILURE() << "no failure";
        } catch (const UserError& e) {
            EXPECT_EQ(
                e.message(),
                QStringLiteral("Не удалось записать файл %1: файл больше, чем позволяет система").arg(path));
        }
    }
    // The failed open must remove the file it created, not leave a header-less stub.
    EXPECT_FALSE(QFileInfo::exists(path));
}

} // namespace
} // namespace kiv
