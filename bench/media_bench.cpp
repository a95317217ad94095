// Decoding a 4-minute stereo mp3 to a 44.1 kHz 16-bit WAV through the media service, beside
// Debian's `ffmpeg` program doing the same conversion on the same file in the same run.
#include "platform/media/ffmpegmediaservice.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using namespace kiv;

// Made once for the run by the ffmpeg program: a chord with some noise, so that the encoder has
// real work and the decoder sees every kind of frame.
struct Track {
    QTemporaryDir dir;
    QString mp3 = dir.filePath(QStringLiteral("minus.mp3"));
    QString wav = dir.filePath(QStringLiteral("out.wav"));

    Track() {
        QProcess make;
        make.start(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*(random(0)-0.5)|"
                    "0.3*sin(2*PI*277*t)+0.2*sin(2*PI*440*t):s=44100:d=240",
                    "-c:a", "libmp3lame", "-b:a", "192k", mp3});
        if (!make.waitForFinished(-1) || make.exitCode() != 0) std::abort();
    }
};

const Track& track() {
    static const Track instance;
    return instance;
}

void BM_MediaServiceMp3ToWav(benchmark::State& state) {
    const Track& t = track();
    for (auto _ : state) FfmpegMediaService::convertToWavSync(t.mp3, t.wav, 44100, 2);
}

void BM_FfmpegProgramMp3ToWav(benchmark::State& state) {
    const Track& t = track();
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-i", t.mp3, "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", t.wav});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

// Real time: the program runs in a child process, whose CPU time the benchmark never sees.
BENCHMARK(BM_MediaServiceMp3ToWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegProgramMp3ToWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
