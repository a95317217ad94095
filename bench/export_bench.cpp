// The whole track export on a 4-minute stereo mp3 at 0.8x and +2 semitones to m4a: decoding, the
// worker's stretch, the AAC encoding and the placing, each timed on its own and as one job, beside
// Debian's `ffmpeg` program decoding, running atempo=0.8 and encoding AAC at 128 kbit/s on the
// same file in the same run. Counters: the real-time factor (seconds of sound per second of work)
// and each step's share of the job.
#include "bench/longtrack.h"
#include "core/base/json.h"
#include "features/deskeditor/jobs/deskexport.h"
#include "platform/media/ffmpegmediaservice.h"
#include "testsupport/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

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
        if (!worker.waitForReadyRead(-1)) break;
        all += worker.readAllStandardOutput();
    }
    worker.closeWriteChannel();
    worker.waitForFinished(-1);
    return all.contains("\"done\"");
}

void BM_ExportSteps(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    double decodeSec = 0, workerSec = 0, encodeSec = 0, placeSec = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        FfmpegMediaService::convertToWavSync(t.audio, t.file("in.wav"), 44100, 2);
        decodeSec += clock.nsecsElapsed() / 1e9;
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

void BM_ExportJob(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    FfmpegMediaService media;
    DeskJobServices services;
    services.media = &media;
    services.workerProgram = QStringLiteral(KIV_WORKER);
    const MediaInfo info = FfmpegMediaService::probeSync(t.audio);
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        auto job = std::make_shared<DeskExportJob>(t.file("job.m4a"), DeskExportFormat::m4a, t.audio, info, 2, 0.8,
                                                   services);
        try {
            kiv::testing::waitFor(job->run());
        } catch (...) {
            state.SkipWithError("the job failed");
            return;
        }
    }
    state.counters["rtf"] = bench::kMp3Sec * double(state.iterations()) / (clock.nsecsElapsed() / 1e9);
}

void BM_FfmpegProgramAtempoToAac(benchmark::State& state) {
    const bench::LongTrack& t = bench::fourMinuteMp3();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-i", t.audio, "-af", "atempo=0.8", "-c:a", "aac",
                                                 "-b:a", "128k", t.file("ffmpeg.m4a")});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    state.counters["rtf"] = bench::kMp3Sec * double(state.iterations()) / (clock.nsecsElapsed() / 1e9);
}

// Real time: the worker and the program run in child processes.
BENCHMARK(BM_ExportSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegProgramAtempoToAac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
