#include "core/audio/wavformat.h"
#include "core/audio/wavreader.h"
#include "core/base/json.h"
#include "core/base/numbers.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/tools.h"
#include "testsupport/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>

namespace kiv {
namespace {

struct FfprobeFacts {
    double durationSec = 0;
    int sampleRate = 0;
    int channels = 0;
    QString codec, format, profile;
};

FfprobeFacts ffprobe(const QString& path) {
    const QByteArray out = testing::runTool(
        "ffprobe",
        {"-v", "error", "-select_streams", "a:0", "-show_entries",
         "format=duration,format_name:stream=sample_rate,channels,codec_name,profile", "-of", "json", path});
    const Json json = parseJson(out).value_or(Json::object());
    FfprobeFacts facts;
    const Json& stream = json["streams"][0];
    facts.durationSec = std::stod(json["format"]["duration"].get<std::string>());
    facts.sampleRate = std::stoi(stream["sample_rate"].get<std::string>());
    facts.channels = stream["channels"].get<int>();
    facts.codec = QString::fromStdString(stream["codec_name"].get<std::string>());
    facts.format = QString::fromStdString(json["format"]["format_name"].get<std::string>());
    if (stream.contains("profile"))
        facts.profile = QString::fromStdString(stream["profile"].get<std::string>());
    return facts;
}

// The fixtures, made once by Debian's ffmpeg and sox: three seconds of a 1 kHz sine.
struct Fixture {
    const char* name;
    int codecFrame; // samples of one codec frame, at the file's own rate
};
const Fixture kFixtures[] = {
    {"sine.mp3", 1152}, {"sine.m4a", 1024},  {"sine.ogg", 2048},
    {"sine.opus", 960}, {"sine.flac", 4608}, {"sine96k6ch.wav", 1},
};

class MediaServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<QTemporaryDir>();
        const QString sine = "sine=frequency=1000:duration=3:sample_rate=44100";
        const auto make = [](const QString& codecArgs, const QString& name, const QString& source) {
            QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2"};
            args += codecArgs.split(' ', Qt::SkipEmptyParts);
            args << dir->filePath(name);
            testing::runTool("ffmpeg", args);
        };
        make("-c:a libmp3lame -b:a 128k", "sine.mp3", sine);
        make("-c:a aac -b:a 128k", "sine.m4a", sine);
        make("-c:a libvorbis", "sine.ogg", sine);
        make("-c:a libopus -b:a 96k", "sine.opus", "sine=frequency=1000:duration=3:sample_rate=48000");
        make("-c:a flac", "sine.flac", sine);
        // Noise, so that a sample lost, doubled or out of place shows in any comparison.
        make("-c:a libmp3lame -b:a 192k", "noise.mp3",
             "anoisesrc=color=pink:duration=6:sample_rate=44100:seed=7");
        // Two channels of their own at the rates and bit rates where a frame's bit reservoir reaches
        // furthest back, for the decoding in runs.
        const QString twoNoises = "aevalsrc=0.3*sin(2*PI*220*t)+0.2*(random(0)-0.5)|"
                                  "0.3*sin(2*PI*277*t)+0.3*(random(1)-0.5):s=44100:d=6";
        make("-c:a libmp3lame -b:a 32k", "low.mp3", twoNoises);
        make("-c:a libmp3lame -q:a 9", "vbr.mp3", twoNoises);
        make("-c:a libmp3lame -b:a 48k -ac 1", "mono.mp3", twoNoises);
        make("-c:a libmp3lame -b:a 16k -ar 22050", "half.mp3", twoNoises);
        testing::runTool("sox", {"-n", "-r", "96000", "-c", "6", "-b", "16", dir->filePath("sine96k6ch.wav"),
                                 "synth", "3", "sine", "1000"});
    }
    static void TearDownTestSuite() { dir.reset(); }

    static QString path(const QString& name) { return dir->filePath(name); }

    QString failure(QCoro::Task<QString> task) {
        try {
            testing::waitFor(task);
        } catch (const MediaError& error) {
            return error.message();
        }
        return {};
    }

    static inline std::unique_ptr<QTemporaryDir> dir;
    FfmpegMediaService service;
};

TEST_F(MediaServiceTest, probesMatchFfprobe) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const MediaInfo info = testing::waitFor(service.probe(path(fixture.name)));
        const FfprobeFacts facts = ffprobe(path(fixture.name));
        EXPECT_NEAR(info.durationUs / 1e6, facts.durationSec, double(fixture.codecFrame) / facts.sampleRate);
        EXPECT_EQ(info.sampleRate, facts.sampleRate);
        EXPECT_EQ(info.channels, facts.channels);
        EXPECT_GT(info.bitRate, 0);
        EXPECT_EQ(info.format, facts.format);
    }
}

TEST_F(MediaServiceTest, convertsEveryFixtureTo44100HzStereoKeepingLengthAndPitch) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const QString out = path(QString(fixture.name) + ".44k.wav");
        EXPECT_EQ(testing::waitFor(service.convertToWav(path(fixture.name), out, 44100, 2)), out);
        const WavInfo info = WavReader::readInfo(out);
        EXPECT_EQ(info.sampleRate, 44100);
        EXPECT_EQ(info.channels, 2);
        const FfprobeFacts facts = ffprobe(path(fixture.name));
        const double codecFrameAt44k = std::ceil(fixture.codecFrame * 44100.0 / facts.sampleRate);
        // The decoder drops the encoder's delay and padding, which the container's duration still
        // counts: the result has the sound's own length, and ffprobe's within two codec frames.
        EXPECT_NEAR(double(info.frames()), 3 * 44100, codecFrameAt44k);
        EXPECT_NEAR(double(info.frames()), facts.durationSec * 44100, 2 * codecFrameAt44k);

        // Still 1 kHz: rising zero crossings of the middle second.
        const std::vector<float> left = WavReader::readChannel(out, info, 0);
        int rising = 0;
        for (std::size_t i = 44100; i < 88200; ++i)
            rising += left[i - 1] < 0 && left[i] >= 0;
        EXPECT_NEAR(rising, 1000, 10);
    }
}

TEST_F(MediaServiceTest, keepsTheSourcesOwnRateAndChannelsWhenNoneAreGiven) {
    const QString out = path("own.wav");
    testing::waitFor(service.convertToWav(path("sine96k6ch.wav"), out));
    const WavInfo info = WavReader::readInfo(out);
    EXPECT_EQ(info.sampleRate, 96000);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(info.frames(), 3 * 96000);
}

TEST_F(MediaServiceTest, aSourceWithoutSamplesGivesAnEmptyWav) {
    const QString empty = path("empty.wav");
    QFile file(empty);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const auto header = pcm16WavHeader(2, 48000, 0);
    file.write(header.data(), kWavHeaderBytes);
    file.close();
    const QString out = path("empty.out.wav");
    testing::waitFor(service.convertToWav(empty, out));
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    ASSERT_EQ(bytes.size(), kWavHeaderBytes);
    EXPECT_EQ(bytes, QByteArray(header.data(), kWavHeaderBytes));
}

TEST_F(MediaServiceTest, makesAacLcInMp4OfTheSameLength) {
    const QString wav = path("for-m4a.wav");
    testing::waitFor(service.convertToWav(path("sine.flac"), wav));
    const QString m4a = path("out.m4a");
    EXPECT_EQ(testing::waitFor(service.convertToM4a(wav, m4a)), m4a);
    const FfprobeFacts facts = ffprobe(m4a);
    EXPECT_EQ(facts.codec, "aac");
    EXPECT_EQ(facts.profile, "LC");
    EXPECT_TRUE(facts.format.contains("mp4"));
    EXPECT_EQ(facts.sampleRate, 44100);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_NEAR(facts.durationSec, double(WavReader::readInfo(wav).frames()) / 44100, 0.05);
    const MediaInfo info = testing::waitFor(service.probe(m4a));
    EXPECT_NEAR(info.bitRate, 128000, 16000);

    // A rate that AAC does not take fails and leaves nothing.
    const QString odd = path("odd.wav");
    testing::runTool("sox", {"-n", "-r", "44000", "-c", "1", "-b", "16", odd, "synth", "0.5", "sine", "440"});
    EXPECT_FALSE(failure(service.convertToM4a(odd, path("odd.m4a"))).isEmpty());
    EXPECT_FALSE(QFile::exists(path("odd.m4a")));
}

TEST_F(MediaServiceTest, aConversionThatCannotWriteLeavesNoOutput) {
    const QString wav = path("for-full-disk.wav");
    testing::waitFor(service.convertToWav(path("sine.flac"), wav));
    // A disk full from the first byte (the header) and one that fills up mid-stream.
    for (const rlim_t limit : {rlim_t(0), rlim_t(4096)}) {
        SCOPED_TRACE(limit);
        const QString m4a = path("full.m4a");
        const QString copy = path("full.wav");
        QString m4aFailure, wavFailure;
        {
            testing::FileSizeLimit full(limit);
            m4aFailure = failure(service.convertToM4a(wav, m4a));
            wavFailure = failure(service.convertToWav(path("sine.flac"), copy));
        }
        EXPECT_FALSE(m4aFailure.isEmpty());
        EXPECT_FALSE(QFile::exists(m4a));
        EXPECT_FALSE(wavFailure.isEmpty());
        EXPECT_FALSE(QFile::exists(copy));
    }
}

// The decoding runs ahead of the work on what it decoded, on another thread: every sample must
// still arrive once and in order. Our WAV holds the ffmpeg program's float decoding of the same
// mp3, rounded as WavWriter rounds; our m4a holds the very AAC packets of the program's encoding
// of that WAV (the same encoder at the same bit rate).
// How many samples of `wav` differ from the ffmpeg program's float decoding of `source` at `rate`
// Hz with `channels` channels, rounded as WavWriter rounds; fails the test when the lengths differ.
std::size_t differingFromFfmpeg(const QString& source, const QString& wav, int rate, int channels) {
    const QByteArray floats =
        testing::runTool("ffmpeg", {"-v", "error", "-i", source, "-ar", QString::number(rate), "-ac",
                                    QString::number(channels), "-f", "f32le", "-"});
    QFile written(wav);
    EXPECT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray samples = written.readAll().mid(kWavHeaderBytes);
    EXPECT_EQ(samples.size() * 2, floats.size());
    EXPECT_GT(samples.size(), 2 * channels * rate);
    std::size_t differing = 0;
    for (qsizetype i = 0; i < std::min(samples.size() / 2, floats.size() / 4); ++i) {
        float x;
        std::memcpy(&x, floats.constData() + 4 * i, 4);
        qint16 ours;
        std::memcpy(&ours, samples.constData() + 2 * i, 2);
        differing += ours != roundToInt(double(x) * 32768.0, -32768, 32767);
    }
    return differing;
}

TEST_F(MediaServiceTest, conversionsKeepEverySampleInItsPlace) {
    const QString wav = path("noise.wav");
    testing::waitFor(service.convertToWav(path("noise.mp3"), wav, 44100, 2));
    EXPECT_EQ(differingFromFfmpeg(path("noise.mp3"), wav, 44100, 2), 0u);

    const QString m4a = path("noise.m4a");
    testing::waitFor(service.convertToM4a(wav, m4a));
    const QByteArray ourPackets =
        testing::runTool("ffmpeg", {"-v", "error", "-i", m4a, "-c:a", "copy", "-f", "adts", "-"});
    const QByteArray theirPackets = testing::runTool(
        "ffmpeg", {"-v", "error", "-i", wav, "-c:a", "aac", "-b:a", "128k", "-f", "adts", "-"});
    EXPECT_GT(ourPackets.size(), 6 * 128000 / 8 / 2);
    EXPECT_TRUE(ourPackets == theirPackets) << ourPackets.size() << " bytes against " << theirPackets.size();
}

// Bytes that are no mp3: no 0xFF in them, so no frame's sync either.
QByteArray junk(qsizetype size) {
    QByteArray bytes(size, 0);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7919 % 251);
    return bytes;
}

// Converts the mp3 `source` in `runs` into `inRuns` and in one pass into `onePass`, and expects
// the two files to hold the same bytes.
void expectRunsGiveTheOnePass(const QString& source, const QString& inRuns, const QString& onePass, int rate,
                              int channels, FfmpegMediaService::Mp3Runs runs) {
    FfmpegMediaService::convertToWavSync(source, inRuns, rate, channels, runs);
    FfmpegMediaService::convertToWavSync(source, onePass, rate, channels, FfmpegMediaService::Mp3Runs{1});
    QFile ours(inRuns);
    QFile expected(onePass);
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && expected.open(QIODevice::ReadOnly));
    const QByteArray written = ours.readAll();
    const QByteArray reference = expected.readAll();
    EXPECT_EQ(written.size(), reference.size());
    qsizetype first = 0;
    while (first < std::min(written.size(), reference.size()) && written[first] == reference[first])
        ++first;
    EXPECT_TRUE(written == reference) << "first difference at byte " << first;
}

// An mp3 at its own rate is decoded in runs of packets on several threads. Runs of five packets
// put a run boundary every 0.13 s, each one where a decoder of its own starts; a lead of one frame
// starts it too late to agree with the one pass, which the check must see and then decode the
// file in one pass. Either way the file holds the program's decoding of the whole stream.
TEST_F(MediaServiceTest, anMp3DecodedInRunsIsTheDecodingOfTheWholeStream) {
    struct Case {
        const char* source;
        int rate, channels, leadFrames, leadBytes;
    };
    const Case cases[] = {
        {"noise.mp3", 44100, 2, 8, 4096}, {"low.mp3", 44100, 2, 8, 4096},  {"vbr.mp3", 44100, 2, 8, 4096},
        {"mono.mp3", 44100, 1, 8, 4096},  {"mono.mp3", 44100, 2, 8, 4096}, {"half.mp3", 22050, 2, 8, 4096},
        {"low.mp3", 44100, 2, 1, 0},      {"vbr.mp3", 44100, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.channels) + " lead " +
                     std::to_string(c.leadFrames) + " frames, " + std::to_string(c.leadBytes) + " bytes");
        const QString wav = path("runs.wav");
        FfmpegMediaService::convertToWavSync(path(c.source), wav, c.rate, c.channels,
                                             FfmpegMediaService::Mp3Runs{3, 5, c.leadFrames, c.leadBytes});
        EXPECT_EQ(differingFromFfmpeg(path(c.source), wav, c.rate, c.channels), 0u);
    }
    // Damaged files: 3 kB that are no mp3 in the middle (some thirty frames of low.mp3), and an end
    // cut short in the middle of a frame. The runs give what our one pass gives.
    QFile low(path("low.mp3"));
    ASSERT_TRUE(low.open(QIODevice::ReadOnly));
    const QByteArray whole = low.readAll();
    QByteArray damaged = whole;
    damaged.replace(whole.size() / 2, 3000, junk(3000));
    const std::pair<const char*, QByteArray> broken[] = {{"damaged.mp3", damaged},
                                                         {"cut.mp3", whole.left(whole.size() - 333)}};
    for (const auto& [name, bytes] : broken) {
        SCOPED_TRACE(name);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QString inRuns = path("in-runs.wav");
        expectRunsGiveTheOnePass(path(name), inRuns, path("one-pass.wav"), 44100, 2,
                                 FfmpegMediaService::Mp3Runs{3, 5});
        EXPECT_GT(QFileInfo(inRuns).size(), 4 * 44100 * 4);
    }
    // A disk that fills up midway leaves no file, as in one pass.
    const QString full = path("runs-full.wav");
    {
        testing::FileSizeLimit limit(65536);
        EXPECT_THROW(FfmpegMediaService::convertToWavSync(path("noise.mp3"), full, 44100, 2,
                                                          FfmpegMediaService::Mp3Runs{3, 5}),
                     MediaError);
    }
    EXPECT_FALSE(QFile::exists(full));
}

// The frames of an mp3 stream without tags or junk, each with its header (MPEG 1, 2 and 2.5 layer
// III), split by the sizes their headers give.
std::vector<QByteArray> mp3Frames(const QByteArray& stream) {
    static const int kBitRates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static const int kRates[3] = {44100, 48000, 32000};
    std::vector<QByteArray> frames;
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const auto byte = [&](qsizetype i) { return std::uint8_t(stream[at + i]); };
        EXPECT_TRUE(byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) << "no frame at " << at;
        const int version = (byte(1) >> 3) & 3; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
        const bool mpeg1 = version == 3;
        const int rate = kRates[(byte(2) >> 2) & 3] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
        const int bitRate = kBitRates[mpeg1 ? 0 : 1][byte(2) >> 4] * 1000;
        const qsizetype size = (mpeg1 ? 144 : 72) * bitRate / rate + ((byte(2) >> 1) & 1);
        if (bitRate == 0 || size < 4)
            break;
        frames.push_back(stream.mid(at, size));
        at += size;
    }
    return frames;
}

// Streams whose runs meet what the checks at a run boundary must see, each decoded in short runs so
// that every boundary is met: a sample rate that changes midway, a mono part and a stereo part, a
// 9 kB tag that the parser glues to the frame after it, right before a boundary (what `cat a.mp3
// b.mp3` gives), and junk before several boundaries at 32 kbit/s and at 22.05 kHz, where a
// decoder started too late is furthest from the one pass. The runs must give the one pass's file,
// and both the ffmpeg program's own decoding of the whole stream.
TEST_F(MediaServiceTest, anMp3InRunsEqualsTheOnePassAcrossJoinsAndDamage) {
    const auto make = [](const QString& name, const QString& args, double seconds, int rate, int channels) {
        QStringList all = {"-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           QStringLiteral("aevalsrc=0.3*sin(2*PI*220*t)+0.2*(random(0)-0.5)|"
                                          "0.3*sin(2*PI*277*t)+0.3*(random(1)-0.5):s=%1:d=%2")
                               .arg(rate)
                               .arg(seconds),
                           "-ac",
                           QString::number(channels),
                           "-c:a",
                           "libmp3lame",
                           "-write_xing",
                           "0"};
        all += args.split(' ', Qt::SkipEmptyParts);
        all << path(name);
        testing::runTool("ffmpeg", all);
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const auto write = [](const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const int kRun = 8; // packets a run
    const QByteArray r44 = make("r44.mp3", "-b:a 64k", 2, 44100, 2);
    write("rates.mp3", r44 + make("r48.mp3", "-b:a 64k", 2, 48000, 2));
    // Back to the first rate after a part at another: the resampler of that part holds samples
    // when the rate changes again.
    write("rates-back.mp3",
          make("s48.mp3", "-b:a 64k", 2, 48000, 2) + r44 + make("t48.mp3", "-b:a 64k", 1, 48000, 2));
    write("monostereo.mp3",
          make("m1.mp3", "-b:a 32k", 2, 44100, 1) + make("m2.mp3", "-b:a 32k", 2, 44100, 2));
    // a: 6 runs less one frame, at 32 kbit/s, where a frame's bit reservoir reaches five frames back.
    const QByteArray a = make(
        "a.mp3", QStringLiteral("-b:a 32k -id3v2_version 0 -frames:a %1").arg(6 * kRun - 1), 3, 44100, 2);
    const QByteArray b =
        make("b.mp3", "-b:a 32k -id3v2_version 3 -metadata comment=" + QString(9000, 'x'), 2, 44100, 2);
    ASSERT_GT(b.indexOf("xxxxxxxx"), 0);
    write("tagged.mp3", a + b);
    for (const auto& [name, rate] : {std::pair{"junk32.mp3", 44100}, std::pair{"junk22.mp3", 22050}}) {
        const std::vector<QByteArray> frames =
            mp3Frames(make(QString("clean-") + name, "-b:a 32k -id3v2_version 0", 5, rate, 2));
        QByteArray damaged;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // 5 kB of junk after frames 22 + 24 k, which the parser glues to the next frame: the
            // packets that give no samples fall just before boundaries of runs of 8 and of 3.
            damaged += frames[i];
            if (i % 24 == 22)
                damaged += junk(5000 + 8 * qsizetype(i));
        }
        write(name, damaged);
    }

    const struct {
        const char* source;
        int channels;
        FfmpegMediaService::Mp3Runs runs;
    } cases[] = {
        {"rates.mp3", 2, {3, kRun}},      {"rates-back.mp3", 2, {3, kRun}}, {"monostereo.mp3", 2, {3, kRun}},
        {"monostereo.mp3", 1, {3, kRun}}, {"tagged.mp3", 2, {3, kRun}},     {"junk32.mp3", 2, {3, kRun}},
        {"junk32.mp3", 2, {3, 3}},        {"junk22.mp3", 2, {3, kRun}},     {"junk22.mp3", 2, {3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + ", " + std::to_string(c.channels) + " channels, runs of " +
                     std::to_string(c.runs.packets));
        const int rate = FfmpegMediaService::probeSync(path(c.source)).sampleRate;
        const QString onePass = path("joined-one-pass.wav");
        expectRunsGiveTheOnePass(path(c.source), path("joined-runs.wav"), onePass, rate, c.channels, c.runs);
        EXPECT_EQ(differingFromFfmpeg(path(c.source), onePass, rate, c.channels), 0u);
    }
}

TEST_F(MediaServiceTest, opensNothingButAbsolutePathsOfAudioFiles) {
    QFile text(path("text.mp3"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("это не звук, а просто текст\n");
    text.close();
    QFile flac(path("sine.flac"));
    ASSERT_TRUE(flac.open(QIODevice::ReadOnly));
    QFile cut(path("cut.flac"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(flac.read(30));
    cut.close();
    QFile playlist(path("list.m3u8"));
    ASSERT_TRUE(playlist.open(QIODevice::WriteOnly));
    playlist.write(
        ("#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\n" + path("sine.mp3") + "\n#EXT-X-ENDLIST\n")
            .toUtf8());
    playlist.close();

    const QString inputs[] = {
        path("text.mp3"),
        path("cut.flac"),
        "http://127.0.0.1:9/sine.mp3",
        "concat:" + path("sine.mp3"),
        "sine.mp3",
        dir->path(),
        path("list.m3u8"),
        path("missing.mp3"),
    };
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        const QString out = path("refused.wav");
        const QString message = failure(service.convertToWav(input, out));
        EXPECT_FALSE(message.isEmpty());
        EXPECT_TRUE(message.contains(QRegularExpression("[а-яё]"))) << message.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_THROW(testing::waitFor(service.probe(input)), MediaError);
    }
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Whether the ffmpeg program decodes `source` to its end without failing. It fails, with status
// 69, where more than two thirds of its decoder's answers were refusals (its -max_error_rate).
bool ffmpegDecodes(const QString& source) {
    QProcess process;
    process.start("ffmpeg", {"-v", "quiet", "-y", "-i", source, "-f", "f32le", "/dev/null"});
    EXPECT_TRUE(process.waitForFinished(120'000));
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

const QString kMostlyRefused =
    QStringLiteral("большая часть файла не декодируется — формат не поддерживается или файл повреждён");
const QString kFreeFormat = QStringLiteral(KIV_FIXTURES_DIR "/freeformat400.mp3");

// The message of the MediaError that a conversion in `runs` throws; empty when it succeeds.
QString wavFailure(const QString& source, const QString& output, FfmpegMediaService::Mp3Runs runs) {
    try {
        FfmpegMediaService::convertToWavSync(source, output, std::nullopt, std::nullopt, runs);
    } catch (const MediaError& error) {
        return error.message();
    }
    return {};
}

// The decoder follows a free-format mp3 (fixtures/README.md) for one stray frame and refuses the
// rest: alone, or outweighing the good frames beside it, that is no decoding of the file, and it
// fails where the ffmpeg program fails. Good frames beside it, more than half as many as the
// refusals, make it a file with a few damaged frames again, which decodes. At the bound a single
// frame decides, as it does for the program; the runs count as the one pass does.
TEST_F(MediaServiceTest, aDecodingThatTheDecoderMostlyRefusedFailsWhereTheFfmpegProgramFails) {
    testing::runTool("ffmpeg",
                     {"-v", "error", "-y", "-f", "lavfi", "-i",
                      "aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*277*t):s=32000:d=4", "-c:a", "libmp3lame",
                      "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", path("clean32.mp3")});
    const std::vector<QByteArray> good = mp3Frames(contentsOf(path("clean32.mp3")));
    ASSERT_GE(good.size(), 100u);
    const auto goodFrames = [&](int count) {
        QByteArray frames;
        for (int i = 0; i < count; ++i)
            frames += good[std::size_t(i)];
        return frames;
    };
    // Every frame, with junk before `refused` of every 5: the parser glues it to the frame after
    // it, which the decoder then refuses whole.
    const auto junkBefore = [&](std::size_t refused) {
        QByteArray frames;
        for (std::size_t i = 0; i < good.size(); ++i) {
            frames += good[i];
            if (i % 5 < refused)
                frames += junk(300);
        }
        return frames;
    };
    const QByteArray free = contentsOf(kFreeFormat);
    const struct {
        const char* what;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {"the free-format file", free, false},
        {"four of it", free.repeated(4), false},
        {"six good frames, then four of it", goodFrames(6) + free.repeated(4), false},
        {"four of it, then six good frames", free.repeated(4) + goodFrames(6), true},
        {"four of it, then eight good frames", free.repeated(4) + goodFrames(8), true},
        {"3 of every 5 frames refused", junkBefore(3), true},
        {"4 of every 5 frames refused", junkBefore(4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = path("refused.mp3");
        writeFile(source, c.bytes);
        EXPECT_EQ(ffmpegDecodes(source), c.decodes);
        for (const FfmpegMediaService::Mp3Runs runs : {FfmpegMediaService::Mp3Runs{1}, {3, 2}, {3, 5}}) {
            SCOPED_TRACE("runs of " + std::to_string(runs.packets) + " on " + std::to_string(runs.threads));
            const QString wav = path("refused.wav");
            QFile::remove(wav);
            EXPECT_EQ(wavFailure(source, wav, runs).toStdString(),
                      c.decodes ? std::string() : kMostlyRefused.toStdString());
            EXPECT_EQ(QFile::exists(wav), c.decodes);
        }
    }
}

// From outside, as the export and the octave check ask: 43 s of a free-format mp3 are refused with
// the reason, not written as the few milliseconds of noise that its stray frames give.
TEST_F(MediaServiceTest, aFreeFormatMp3IsRefusedWithItsReasonNotWrittenAsAFewMilliseconds) {
    const QString source = path("free43.mp3");
    writeFile(source, contentsOf(kFreeFormat).repeated(20));
    EXPECT_NEAR(ffprobe(source).durationSec, 43, 1);
    EXPECT_FALSE(ffmpegDecodes(source));
    const QString wav = path("free43.wav");
    const QString m4a = path("free43.m4a");
    EXPECT_EQ(failure(service.convertToWav(source, wav)).toStdString(), kMostlyRefused.toStdString());
    EXPECT_EQ(failure(service.convertToWav(source, wav, 44100, 2)).toStdString(),
              kMostlyRefused.toStdString());
    EXPECT_EQ(failure(service.convertToM4a(source, m4a)).toStdString(), kMostlyRefused.toStdString());
    EXPECT_FALSE(QFile::exists(wav));
    EXPECT_FALSE(QFile::exists(m4a));
}

// The address space of this process in bytes, from Linux's /proc.
rlim_t addressSpaceNow() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& row : status.readAll().split('\n'))
        if (row.startsWith("VmSize:"))
            return rlim_t(row.mid(7).trimmed().split(' ').value(0).toLongLong()) * 1024;
    return 0;
}

// What the test below asks of a child: a conversion, how it is called, and the memory it may map.
constexpr const char* kLimitedCall = "KIV_LIMITED_CALL";
constexpr const char* kLimitedSpareMib = "KIV_LIMITED_SPARE_MIB";
constexpr const char* kLimitedInput = "KIV_LIMITED_INPUT";
constexpr const char* kLimitedOutput = "KIV_LIMITED_OUTPUT";

// The child's side: the conversion under a limit of the address space, the outcome printed on a
// line of its own.
void convertUnderTheLimit() {
    const QString call = qEnvironmentVariable(kLimitedCall);
    const QString input = qEnvironmentVariable(kLimitedInput);
    const QString output = qEnvironmentVariable(kLimitedOutput);
    FfmpegMediaService service;
    // The thread pool's one thread starts before the limit and never expires: a pool that cannot
    // start a thread only warns and never runs the work, which is no failure of the service.
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.setExpiryTimeout(-1);
    pool.setMaxThreadCount(1);
    QSemaphore started;
    pool.start([&started] { started.release(); });
    started.acquire();

    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &unlimited), 0);
    rlimit limited = unlimited;
    limited.rlim_cur = addressSpaceNow() + (rlim_t(qEnvironmentVariableIntValue(kLimitedSpareMib)) << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    QString outcome = QStringLiteral("ok");
    try {
        if (call == "runs")
            FfmpegMediaService::convertToWavSync(input, output, {}, {}, FfmpegMediaService::Mp3Runs{3});
        else if (call == "one pass")
            FfmpegMediaService::convertToWavSync(input, output, {}, {}, FfmpegMediaService::Mp3Runs{1});
        else if (call == "convertToWav")
            testing::waitFor(service.convertToWav(input, output));
        else
            testing::waitFor(service.convertToM4a(input, output));
    } catch (const MediaError& error) {
        outcome = error.message();
    } catch (const std::exception& error) {
        outcome = "not the service's own failure: " + QString::fromUtf8(error.what());
    }
    ASSERT_EQ(setrlimit(RLIMIT_AS, &unlimited), 0);
    std::printf("\noutcome: %s\n", outcome.toUtf8().constData());
    std::fflush(stdout);
}

// Runs this test again in a child, which converts `input` with `call` under a limit of the address
// space at what it holds when it starts converting and `spareMib` more; answers its outcome.
QString outcomeUnderTheLimit(const QString& call, int spareMib, const QString& input, const QString& output) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (name.startsWith("GTEST_"))
            environment.remove(name);
    // Under such a limit glibc's malloc tries anew, at each allocation on a thread of its own, to
    // map an arena of 64 MiB for it, which costs seconds; with one arena for all, it does not.
    environment.insert("MALLOC_ARENA_MAX", "1");
    environment.insert(kLimitedCall, call);
    environment.insert(kLimitedSpareMib, QString::number(spareMib));
    environment.insert(kLimitedInput, input);
    environment.insert(kLimitedOutput, output);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    if (!child.waitForFinished(300'000)) {
        child.kill();
        child.waitForFinished();
        return QStringLiteral("the child did not end");
    }
    const QString said = QString::fromUtf8(child.readAll());
    const QRegularExpressionMatch outcome =
        QRegularExpression("^outcome: (.*)$", QRegularExpression::MultilineOption).match(said);
    EXPECT_TRUE(outcome.hasMatch() && child.exitCode() == 0) << said.toStdString();
    return outcome.captured(1);
}

// The runs of an mp3 hold every packet of the file, the one pass a few blocks of samples and one
// thread more. Under a limit that the one pass fits and the runs do not (their packets, or their
// threads' stacks), the runs give way to the one pass, which writes the file; under a limit that
// nothing fits, every way in fails with the service's own "не хватило памяти": not as a damaged
// file, nor as the library's English about a thread. The file is some 64 MB of junk between the
// frames of 20 s (the junk lies in packets that the decoder refuses, which the one pass only
// passes through), so that the runs need four times what the one pass needs (some 16 MiB).
// (An address sanitizer's own reservations do not live under a limit of the address space.)
TEST(MediaServiceUnderAMemoryLimit, theRunsGiveWayToTheOnePassAndWhatFitsNowhereSaysSo) {
    if (qEnvironmentVariableIsSet(kLimitedCall))
        return convertUnderTheLimit();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under a limit of the address space";
#endif
    const FfmpegMediaService quiet; // FFmpeg's own log stays silent
    QTemporaryDir dir;
    const QString clean = dir.filePath("clean.mp3");
    testing::runTool(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*220*t)+0.2*(random(0)-0.5)|0.3*sin(2*PI*277*t):s=44100:d=20",
                   "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", clean});
    const std::vector<QByteArray> frames = mp3Frames(contentsOf(clean));
    const QByteArray megabyte = junk(1 << 20);
    const QString source = dir.filePath("padded.mp3");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            file.write(frames[i]);
            if (i % 12 == 6)
                file.write(megabyte);
        }
    }
    ASSERT_GT(QFileInfo(source).size(), 60 << 20);
    const QString reference = dir.filePath("reference.wav");
    FfmpegMediaService::convertToWavSync(source, reference, {}, {}, FfmpegMediaService::Mp3Runs{1});

    const QString fitsOnePass = "ok";
    const QString fitsNothing = QStringLiteral("не хватило памяти");
    const struct {
        const char* call;
        int spareMib;
        const QString& outcome;
    } cases[] = {
        {"runs", 40, fitsOnePass},        {"runs", 76, fitsOnePass},    {"convertToWav", 40, fitsOnePass},
        {"runs", 2, fitsNothing},         {"one pass", 2, fitsNothing}, {"convertToWav", 2, fitsNothing},
        {"convertToM4a", 2, fitsNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " with " + std::to_string(c.spareMib) + " MiB to spare");
        const QString output = dir.filePath(c.call == std::string("convertToM4a") ? "out.m4a" : "out.wav");
        EXPECT_EQ(outcomeUnderTheLimit(c.call, c.spareMib, source, output).toStdString(),
                  c.outcome.toStdString());
        if (&c.outcome == &fitsOnePass)
            EXPECT_TRUE(contentsOf(output) == contentsOf(reference));
        else
            EXPECT_FALSE(QFile::exists(output));
        QFile::remove(output);
    }
}

} // namespace
} // namespace kiv
