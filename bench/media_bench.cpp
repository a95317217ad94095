// Decoding a 4-minute stereo mp3 to a 44.1 kHz 16-bit WAV through the media service, beside
// Debian's `ffmpeg -i in.mp3 out.wav` on the same file, in alternating pairs of one run.
// vs_ffmpeg: the program's own transcode time over ours (1 or more: at least as fast).
#include "bench/ffmpegprogram.h"
#include "bench/longtrack.h"
#include "platform/media/ffmpegmediaservice.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kiv;

void BM_Mp3ToWavBesideFfmpeg(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    const FfmpegMediaService quiet; // silences FFmpeg's log, which the calls below would print
    const QString theirs = t.file(QStringLiteral("ffmpeg.wav"));
    const QString ours = t.file(QStringLiteral("ours.wav"));
    bench::Pairs pairs;
    for (auto _ : state) {
        const double ffmpeg = bench::ffmpegSeconds({"-i", t.audio, theirs});
        if (ffmpeg < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        pairs.add(ffmpeg,
                  bench::secondsOf([&] { FfmpegMediaService::convertToWavSync(t.audio, ours, 44100, 2); }));
    }
    pairs.report(state);
}

// Real time: the program runs in a child process, whose CPU time the benchmark never sees.
BENCHMARK(BM_Mp3ToWavBesideFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
