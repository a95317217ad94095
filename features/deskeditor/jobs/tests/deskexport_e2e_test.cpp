/*
 * Runs a real export end to end. ffmpeg makes a sine mp3, the FFmpeg media service decodes it, and
 * the real worker program stretches and shifts it, once to m4a and once to wav. The outputs are
 * checked with ffprobe, and by counting zero crossings, for their codec, length, frame count and
 * pitch. After each run the temporary folder must hold no job file, including after a run on a
 * source with no samples, which must fail in the worker.
 */
#include "core/audio/wavformat.h"
#include "core/audio/wavreader.h"
#include "features/deskeditor/jobs/deskexport.h"
#include "jobtesting.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/fakefolders.h"
#include "testsupport/tools.h"
#include "testsupport/wait.h"

#include <cmath>

namespace kiv {
namespace {

// Rising zero crossings per second over the middle of the first channel.
double pitchOf(const QString& wav) {
    const WavInfo info = WavReader::readInfo(wav);
    const std::vector<float> left = WavReader::readChannel(wav, info, 0);
    // Only the middle half is counted, so the signal's start and end do not sway the count. For a
    // 392 Hz sine, the to - from frames hold about 392 × (to - from) / sampleRate rising
    // crossings, which the return scales back to 392.
    const std::size_t from = left.size() / 4, to = left.size() * 3 / 4;
    int rising = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        rising += left[i - 1] < 0 && left[i] >= 0;
    return rising * double(info.sampleRate) / double(to - from);
}

// The real decoder, stretcher and encoder on a 10 s stereo 440 Hz mp3, at 0.9x and -2 semitones.
TEST(ExportEndToEnd, bakesTempoAndKeyIntoAnAacM4aAndA16BitWav) {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("sine.mp3");
    testing::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=10:sample_rate=44100", "-ac", "2", "-c:a",
                                "libmp3lame", "-b:a", "192k", mp3});
    FfmpegMediaService media;
    testing::FakeKnownFolders folders;
    DeskJobServices services;
    services.media = &media;
    services.folders = &folders;
    services.workerProgram = QStringLiteral(KIV_WORKER);
    const MediaInfo info = testing::waitFor(media.probe(mp3));
    const QString reference = dir.filePath("reference.wav");
    testing::waitFor(media.convertToWav(mp3, reference, 44100, 2));
    // n is the frame count of a plain decode: the length that the wav export at tempo 0.9 must
    // stretch to n / 0.9.
    const std::int64_t n = WavReader::readInfo(reference).frames();

    auto m4aJob = std::make_shared<DeskExportJob>(dir.filePath("out.m4a"), DeskExportFormat::m4a, mp3, info,
                                                  -2, 0.9, services);
    const DeskExportResult m4a = testing::waitFor(m4aJob->run());
    EXPECT_EQ(m4a.path, dir.filePath("out.m4a"));
    EXPECT_FALSE(m4a.m4aError);
    const Json probe = *parseJson(testing::runTool(
        "ffprobe", {"-v", "error", "-show_entries", "format=duration,format_name:stream=codec_name", "-of",
                    "json", m4a.path}));
    EXPECT_EQ(probe["streams"][0]["codec_name"], "aac");
    EXPECT_NE(probe["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    // 10 s at tempo 0.9 lasts 10 / 0.9 ≈ 11.11 s, which is within 0.1 s of 11.1.
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 11.1, 0.1);
    const QString decoded = dir.filePath("decoded.wav");
    testing::waitFor(media.convertToWav(m4a.path, decoded));
    // Two semitones down from 440 Hz is 440 × 2^(−2/12) ≈ 392.0 Hz, and the tolerance is 1 % of
    // that. The tempo changes only the length, not the pitch.
    EXPECT_NEAR(pitchOf(decoded), 392.0, 3.92);

    auto wavJob = std::make_shared<DeskExportJob>(dir.filePath("out.wav"), DeskExportFormat::wav, mp3, info,
                                                  -2, 0.9, services);
    const DeskExportResult wav = testing::waitFor(wavJob->run());
    const WavInfo out = WavReader::readInfo(wav.path);
    EXPECT_EQ(out.bitsPerSample, 16);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.frames(), std::llround(double(n) / 0.9));
    EXPECT_NEAR(pitchOf(wav.path), 392.0, 3.92);
    EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());

    // A source without samples stops in the worker.
    const QString silent = dir.filePath("silent.wav");
    QFile file(silent);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // This is a 16-bit stereo 44100 Hz header with a data length of 0, written alone, so the file
    // reads as a wav with no sample.
    const auto header = pcm16WavHeader(2, 44100, 0);
    file.write(header.data(), kWavHeaderBytes);
    file.close();
    auto silentJob =
        std::make_shared<DeskExportJob>(dir.filePath("silent.out.wav"), DeskExportFormat::wav, silent,
                                        testing::waitFor(media.probe(silent)), -2, 0.9, services);
    try {
        testing::waitFor(silentJob->run());
        ADD_FAILURE() << "a silent source was saved";
    } catch (const DeskExportFailure& failure) {
        EXPECT_EQ(failure.message(), "Ошибка обработки: В дорожке нет звука");
    }
    EXPECT_TRUE(testing::jobFiles(folders.temporary()).isEmpty());
}

} // namespace
} // namespace kiv
