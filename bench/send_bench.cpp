// A whole send job on a 250 MB song (the worker's start, packing in kiv-worker, placing by
// rename), beside the package writer in process and `sha256sum` of the track, in one run.
#include "bench/longtrack.h"
#include "core/package/kivwriter.h"
#include "features/deskeditor/jobs/desksend.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <benchmark/benchmark.h>

namespace {

using namespace kiv;

struct Song {
    QList<KivSource> sources;
    KivManifest head;

    Song() {
        const QByteArray text = QStringLiteral("Ой, то не вечер,\nмне малым-мало спалось.\n").repeated(60).toUtf8();
        sources = {
            KivSource::fromBytes("song.mid", KivRole::melody, "song.mid", QByteArray(20'000, '\x5a')),
            KivSource::fromBytes("song.txt", KivRole::text, "song.txt", text),
            KivSource::fromBytes("songchart.txt", KivRole::chart, "songchart.txt", text),
            KivSource::fromBytes("project.json", KivRole::project, "project.json", QByteArray(R"({"v": 1})")),
            KivSource::fromFile("audio/1.mp3", KivRole::backing, "Минус.mp3", bench::bigTrack().audio, 0.8),
        };
        head.artist = QStringLiteral("Исполнитель");
        head.title = QStringLiteral("Песня");
        head.stem = QStringLiteral("song");
    }
    QString target() const { return bench::bigTrack().file(QStringLiteral("song.kiv")); }
};

const Song& song() {
    static const Song instance;
    return instance;
}

QCoro::Task<void> runJob(std::shared_ptr<DeskSendJob> job, QEventLoop* loop, bool* ok) {
    try {
        QCoro::Task<QString> ran = job->run();
        co_await ran;
        *ok = true;
    } catch (...) {
        *ok = false;
    }
    loop->quit();
}

void BM_DeskSendJob(benchmark::State& state) {
    const Song& s = song();
    DeskJobServices services;
    services.workerProgram = QStringLiteral(KIV_WORKER);
    for (auto _ : state) {
        auto job = std::make_shared<DeskSendJob>(s.target(), s.head, s.sources, services);
        QEventLoop loop;
        bool ok = false;
        auto running = runJob(job, &loop, &ok);
        loop.exec();
        if (!ok) {
            state.SkipWithError("the job failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_KivWriterInProcess(benchmark::State& state) {
    const Song& s = song();
    const QDateTime modified = QDateTime::currentDateTime();
    for (auto _ : state) KivWriter::writeSync(s.target(), s.head, s.sources, modified);
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_Sha256sumOfTheTrack(benchmark::State& state) {
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral("sha256sum"), {bench::bigTrack().audio});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("sha256sum failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

// Real time: the worker and the tool run in child processes.
BENCHMARK(BM_DeskSendJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KivWriterInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sumOfTheTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
