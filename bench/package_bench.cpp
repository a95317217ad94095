// Packing a 250 MB song (one stored audio track and the small deflated parts) beside the two
// tools that bound it: `sha256sum` (hashing the track) and `cp` (copying it), run on the same file
// in the same run. The digest alone shows the share of the SHA-256 that the writer must compute.
#include "bench/longtrack.h"
#include "core/package/kivwriter.h"
#include "core/package/sha256.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using namespace kiv;

constexpr qint64 kChunkBytes = qint64{1024} * 1024;

// The parts of a song around the big track, made once for all benchmarks of the run.
struct Song {
    QList<KivSource> sources;
    KivManifest head;

    Song() {
        const QByteArray text =
            QStringLiteral("Ой, то не вечер, то не вечер,\nмне малым-мало спалось.\n").repeated(60).toUtf8();
        sources = {
            KivSource::fromBytes(QStringLiteral("song.mid"), KivRole::melody, QStringLiteral("song.mid"),
                                 QByteArray(20'000, '\x5a')),
            KivSource::fromBytes(QStringLiteral("song.txt"), KivRole::text, QStringLiteral("song.txt"), text),
            KivSource::fromBytes(QStringLiteral("songchart.txt"), KivRole::chart,
                                 QStringLiteral("songchart.txt"), text),
            KivSource::fromBytes(QStringLiteral("project.json"), KivRole::project,
                                 QStringLiteral("project.json"), QByteArray(R"({"v": 1, "tracks": []})")),
            KivSource::fromFile(QStringLiteral("audio/1.mp3"), KivRole::backing, QStringLiteral("Минус.mp3"),
                                bench::bigTrack().audio, 0.8),
        };
        head.artist = QStringLiteral("Исполнитель");
        head.title = QStringLiteral("Песня");
        head.stem = QStringLiteral("song");
    }

    QString scratch() const { return bench::bigTrack().file(QStringLiteral("out")); }
};

const Song& song() {
    static const Song instance;
    return instance;
}

void runTool(benchmark::State& state, const QString& program, const QStringList& arguments) {
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_KivWriterPack(benchmark::State& state) {
    const Song& s = song();
    const QDateTime modified = QDateTime::currentDateTime();
    for (auto _ : state)
        KivWriter::writeSync(s.scratch(), s.head, s.sources, modified);
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_Sha256sum(benchmark::State& state) {
    runTool(state, QStringLiteral("sha256sum"), {bench::bigTrack().audio});
}

void BM_Cp(benchmark::State& state) {
    runTool(state, QStringLiteral("cp"), {bench::bigTrack().audio, song().scratch()});
}

void BM_Sha256OfTheTrack(benchmark::State& state) {
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(bench::bigTrack().audio);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            std::abort();
        Sha256 sha;
        for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;)
            sha.addData(QByteArrayView(buffer.constData(), n));
        benchmark::DoNotOptimize(sha.hexResult());
    }
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

// Real time: the tools run in child processes, whose CPU time the benchmark process never sees.
BENCHMARK(BM_KivWriterPack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256OfTheTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
