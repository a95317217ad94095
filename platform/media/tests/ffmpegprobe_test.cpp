#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/tools.h"
#include "testsupport/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

namespace kiv {
namespace {

// The length the ffmpeg program decodes from `path`, in microseconds: its samples of one channel
// at the file's own rate.
double decodedUs(const QString& path, int sampleRate) {
    const QByteArray pcm =
        testing::runTool("ffmpeg", {"-v", "quiet", "-i", path, "-ac", "1", "-f", "s16le", "-"});
    return double(pcm.size() / 2) * 1e6 / sampleRate;
}

// FFmpeg's own length of `path`, read or guessed, as ffprobe prints it.
double ffprobeUs(const QString& path) {
    const QByteArray out = testing::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    return out.trimmed().toDouble() * 1e6;
}

// Four seconds of stereo at 44.1 kHz, the first one silent: a VBR encoder spends its smallest
// frames on the silence, so a length guessed from the first frames' bit rate comes out far too
// long.
QString makeSource(const QTemporaryDir& dir) {
    const QString source = dir.filePath("source.wav");
    testing::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "aevalsrc=if(gt(t\\,1)\\,0.5*sin(2*PI*440*t)+0.3*(random(0)-0.5)\\,0)|"
                                "if(gt(t\\,1)\\,0.5*sin(2*PI*660*t)\\,0):s=44100:d=4",
                                source});
    return source;
}

void appendZeros(const QString& path, qint64 bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(QByteArray(bytes, '\0')), bytes);
}

// Where FFmpeg can only divide the file's size by a bit rate, the probe counts the packets and
// answers the length that decodes; where it read the length, the probe answers FFmpeg's own.
TEST(FfmpegProbe, answersTheLengthFfmpegReadsNotOneItGuessesFromTheBitRate) {
    QTemporaryDir dir;
    const QString source = makeSource(dir);
    const struct {
        const char* name;
        QStringList encoding;
        qint64 trailingZeros;
        bool guessed; // FFmpeg estimates this file's length from its bit rate
    } cases[] = {
        {"vbr-without-xing.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}, 0, true},
        // The Info header no longer matches the file's size, so FFmpeg drops it.
        {"cbr-with-junk.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 300'000, true},
        {"vbr-with-xing.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, 0, false},
        {"plain.wav", {"-c:a", "pcm_s16le"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        testing::runTool("ffmpeg",
                         QStringList{"-v", "error", "-y", "-i", source} + c.encoding + QStringList{path});
        if (c.trailingZeros > 0)
            appendZeros(path, c.trailingZeros);

        const MediaInfo info = testing::waitFor(FfmpegMediaService().probe(path));
        const double decoded = decodedUs(path, info.sampleRate);
        const double ffmpegOwn = ffprobeUs(path);
        if (c.guessed) {
            // The file shows the fault: FFmpeg's guess is seconds away from what decodes.
            ASSERT_GT(std::abs(ffmpegOwn - decoded), 1e6);
            // Within a millisecond, well under a frame: the count leaves out the encoder's delay
            // and padding that the decoder drops, and the bytes after the last frame that it
            // refuses.
            EXPECT_NEAR(double(info.durationUs), decoded, 1000.0);
        } else {
            EXPECT_NEAR(double(info.durationUs), ffmpegOwn, 1.0);
        }
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.channels, 2);
    }
}

} // namespace
} // namespace kiv
