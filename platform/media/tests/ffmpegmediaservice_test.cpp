#include "core/audio/wavformat.h"
#include "core/audio/wavreader.h"
#include "core/base/json.h"
#include "core/base/numbers.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

// Runs an outside program and answers its standard output; fails the test when it fails.
QByteArray run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120'000);
    EXPECT_TRUE(finished && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(' ').toStdString() << "\n"
        << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

struct FfprobeFacts {
    double durationSec = 0;
    int sampleRate = 0;
    int channels = 0;
    QString codec, format, profile;
};

FfprobeFacts ffprobe(const QString& path) {
    const QByteArray out =
        run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                        "format=duration,format_name:stream=sample_rate,channels,codec_name,profile", "-of",
                        "json", path});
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
            run("ffmpeg", args);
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
        run("sox", {"-n", "-r", "96000", "-c", "6", "-b", "16", dir->filePath("sine96k6ch.wav"), "synth", "3",
                    "sine", "1000"});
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
    run("sox", {"-n", "-r", "44000", "-c", "1", "-b", "16", odd, "synth", "0.5", "sine", "440"});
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
    const QByteArray floats = run("ffmpeg", {"-v", "error", "-i", source, "-ar", QString::number(rate), "-ac",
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
        run("ffmpeg", {"-v", "error", "-i", m4a, "-c:a", "copy", "-f", "adts", "-"});
    const QByteArray theirPackets =
        run("ffmpeg", {"-v", "error", "-i", wav, "-c:a", "aac", "-b:a", "128k", "-f", "adts", "-"});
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
        run("ffmpeg", all);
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

} // namespace
} // namespace kiv
