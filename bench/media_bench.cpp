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

// The AAC encoding of the decoded WAV to m4a at 128 kbit/s, the export job's longest step, beside
// `ffmpeg -i in.wav -c:a aac -b:a 128k out.m4a`: the same encoder on both sides.
void BM_WavToM4aBesideFfmpeg(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    const FfmpegMediaService quiet;
    const QString wav = t.file(QStringLiteral("encode-in.wav"));
    FfmpegMediaService::convertToWavSync(t.audio, wav, 44100, 2);
    bench::Pairs pairs;
    for (auto _ : state) {
        const double ffmpeg = bench::ffmpegSeconds(
            {"-i", wav, "-c:a", "aac", "-b:a", "128k", t.file(QStringLiteral("ffmpeg.m4a"))});
        if (ffmpeg < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        pairs.add(ffmpeg, bench::secondsOf([&] {
                      FfmpegMediaService::convertToM4aSync(wav, t.file(QStringLiteral("ours.m4a")));
                  }));
    }
    pairs.report(state);
}

// Real time: the program runs in a child process, whose CPU time the benchmark never sees.
BENCHMARK(BM_Mp3ToWavBesideFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_WavToM4aBesideFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
