// The whole track export on a 4-minute stereo mp3 at 0.8x and +2 semitones to m4a: decoding, the
// worker's stretch, the AAC encoding and the placing, each timed on its own (the real-time factor,
// seconds of sound per second of work, and each step's share), and as one job beside Debian's
// `ffmpeg` program doing the same steps, in alternating pairs of one run (vs_ffmpeg: its own
// transcode time over ours). Also the worker alone beside ffmpeg's atempo, file to file.
#include "bench/ffmpegprogram.h"
#include "bench/longtrack.h"
#include "core/base/json.h"
#include "features/deskeditor/jobs/deskexport.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <cmath>

namespace {

using namespace kiv;

// Runs kiv-worker's export on `in` as the job does, and waits for it.
bool runWorker(const QString& in, const QString& out, const QString& marker) {
    Json line = Json::array({"export", in.toStdString(), out.toStdString(), 2, 0.8, marker.toStdString()});
    QProcess worker;
    worker.start(QStringLiteral(KIV_WORKER));
    worker.write(dumpJson(line) + '\n');
    // The input stays open until the final message: the worker ends when it closes.
    QByteArray all;
    while (!all.contains("\"done\"") && !all.contains("\"err\"") && !all.contains("\"cancelled\"")) {
        if (!worker.waitForReadyRead(-1))
            break;
        all += worker.readAllStandardOutput();
    }
    worker.closeWriteChannel();
    worker.waitForFinished(-1);
    return all.contains("\"done\"");
}

void BM_ExportSteps(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    const FfmpegMediaService quiet; // silences FFmpeg's log, which the calls below would print
    double decodeSec = 0, workerSec = 0, encodeSec = 0, placeSec = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        FfmpegMediaService::convertToWavSync(t.audio, t.file("in.wav"), 44100, 2);
        decodeSec += clock.nsecsElapsed() / 1e9;
        // As in the job, the worker writes a new file, not over the last run's.
        QFile::remove(t.file("out.wav"));
        clock.restart();
        if (!runWorker(t.file("in.wav"), t.file("out.wav"), t.file("x.cancel"))) {
            state.SkipWithError("the worker failed");
            return;
        }
        workerSec += clock.nsecsElapsed() / 1e9;
        clock.restart();
        FfmpegMediaService::convertToM4aSync(t.file("out.wav"), t.file("out.m4a"));
        encodeSec += clock.nsecsElapsed() / 1e9;
        clock.restart();
        QFile::remove(t.file("placed.m4a"));
        QFile::rename(t.file("out.m4a"), t.file("placed.m4a"));
        placeSec += clock.nsecsElapsed() / 1e9;
    }
    const double total = decodeSec + workerSec + encodeSec + placeSec;
    state.counters["rtf"] = bench::kMp3Sec * double(state.iterations()) / total;
    state.counters["decode"] = decodeSec / total;
    state.counters["stretch"] = workerSec / total;
    state.counters["encode"] = encodeSec / total;
    state.counters["place"] = placeSec / total;
}

// The job beside the program doing the same steps on the same file: decoding, the rate change
// and resampling of +2 semitones (asetrate, aresample), atempo for the rest of the tempo (its
// product with the pitch factor is 0.8), and the same AAC encoder at the same bit rate.
void BM_ExportJobBesideFfmpeg(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    FfmpegMediaService media;
    DeskJobServices services;
    services.media = &media;
    services.workerProgram = QStringLiteral(KIV_WORKER);
    const MediaInfo info = FfmpegMediaService::probeSync(t.audio);
    const double pitch = std::pow(2.0, 2 / 12.0);
    const QString filters = QStringLiteral("asetrate=%1,aresample=44100,atempo=%2")
                                .arg(std::lround(44100 * pitch))
                                .arg(0.8 / pitch, 0, 'f', 6);
    bench::Pairs pairs;
    for (auto _ : state) {
        const double ffmpeg = bench::ffmpegSeconds(
            {"-i", t.audio, "-af", filters, "-c:a", "aac", "-b:a", "128k", t.file("ffmpeg.m4a")});
        auto job = std::make_shared<DeskExportJob>(t.file("job.m4a"), DeskExportFormat::m4a, t.audio, info, 2,
                                                   0.8, services);
        bool failed = ffmpeg < 0;
        const double ours = bench::secondsOf([&] {
            try {
                kiv::testing::waitFor(job->run());
            } catch (...) {
                failed = true;
            }
        });
        if (failed) {
            state.SkipWithError("the job or ffmpeg failed");
            return;
        }
        pairs.add(ffmpeg, ours);
    }
    pairs.report(state);
}

// The worker's export entry file to file, as the job runs it, beside `ffmpeg -af atempo=0.8` on
// the same 4-minute stereo WAV; ours also moves the key by +2 semitones.
void BM_WorkerBesideFfmpegAtempo(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    const QString in = t.file("worker-in.wav");
    FfmpegMediaService::convertToWavSync(t.audio, in, 44100, 2);
    bench::Pairs pairs;
    for (auto _ : state) {
        // Both sides write a new file, as the job's worker does, not over the last run's: the
        // truncation of 50 MB would be some tens of milliseconds more of the file system's work.
        QFile::remove(t.file("atempo.wav"));
        QFile::remove(t.file("worker-out.wav"));
        const double ffmpeg = bench::ffmpegSeconds({"-i", in, "-af", "atempo=0.8", t.file("atempo.wav")});
        bool ran = false;
        const double ours =
            bench::secondsOf([&] { ran = runWorker(in, t.file("worker-out.wav"), t.file("worker.cancel")); });
        if (ffmpeg < 0 || !ran) {
            state.SkipWithError("the worker or ffmpeg failed");
            return;
        }
        pairs.add(ffmpeg, ours);
    }
    pairs.report(state, "vs_atempo");
}

// Real time: the worker and the program run in child processes.
BENCHMARK(BM_ExportSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportJobBesideFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WorkerBesideFfmpegAtempo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
