// Decoding a 4-minute stereo mp3 to a 44.1 kHz 16-bit WAV through the media service, beside
// Debian's `ffmpeg` program doing the same conversion on the same file in the same run.
#include "bench/longtrack.h"
#include "platform/media/ffmpegmediaservice.h"

#include <QProcess>

#include <benchmark/benchmark.h>

namespace {

using namespace kiv;

void BM_MediaServiceMp3ToWav(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    const QString wav = t.file(QStringLiteral("out.wav"));
    for (auto _ : state) FfmpegMediaService::convertToWavSync(t.audio, wav, 44100, 2);
}

void BM_FfmpegProgramMp3ToWav(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    const QString wav = t.file(QStringLiteral("out.wav"));
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"),
                      {"-v", "error", "-y", "-i", t.audio, "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", wav});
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
