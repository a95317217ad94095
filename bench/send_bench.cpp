// A whole send job on a 250 MB song (the worker's start, packing in kiv-worker, placing by
// rename), beside the package writer in process and `sha256sum` of the track, in one run.
#include "bench/bigsong.h"
#include "features/deskeditor/jobs/desksend.h"
#include "testsupport/wait.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kiv;

QString target() {
    return bench::bigTrack().file(QStringLiteral("song.kiv"));
}

void BM_DeskSendJob(benchmark::State& state) {
    const bench::BigSong& s = bench::bigSong();
    DeskJobServices services;
    services.workerProgram = QStringLiteral(KIV_WORKER);
    for (auto _ : state) {
        auto job = std::make_shared<DeskSendJob>(target(), s.head, s.sources, services);
        try {
            kiv::testing::waitFor(job->run());
        } catch (...) {
            state.SkipWithError("the job failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_KivWriterInProcess(benchmark::State& state) {
    const bench::BigSong& s = bench::bigSong();
    const QDateTime modified = QDateTime::currentDateTime();
    for (auto _ : state)
        KivWriter::writeSync(target(), s.head, s.sources, modified);
    state.SetBytesProcessed(state.iterations() * bench::kBigTrackBytes);
}

void BM_Sha256sumOfTheTrack(benchmark::State& state) {
    bench::runToolOnBigTrack(state, QStringLiteral("sha256sum"), {bench::bigTrack().audio});
}

// Real time: the worker and the tool run in child processes.
BENCHMARK(BM_DeskSendJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KivWriterInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sumOfTheTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
