// Packing a 250 MB song (one stored audio track and the small deflated parts) beside the two
// tools that bound it: `sha256sum` (hashing the track) and `cp` (copying it), run on the same file
// in the same run. The digest alone shows the share of the SHA-256 that the writer must compute.
#include "bench/bigsong.h"
#include "core/package/sha256.h"

#include <QFile>

#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

using namespace kiv;

constexpr qint64 kChunkBytes = qint64{1024} * 1024;

QString scratch() {
    return bench::bigTrack().file(QStringLiteral("out"));
}

void BM_KivWriterPack(benchmark::State& state) {
    const bench::BigSong& s = bench::bigSong();
    const QDateTime modified = QDateTime::currentDateTime();
    for (auto _ : state)
        KivWriter::writeSync(scratch(), s.head, s.sources, modified);
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_Sha256sum(benchmark::State& state) {
    bench::runToolOnBigTrack(state, QStringLiteral("sha256sum"), {bench::bigTrack().audio});
}

void BM_Cp(benchmark::State& state) {
    bench::runToolOnBigTrack(state, QStringLiteral("cp"), {bench::bigTrack().audio, scratch()});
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
