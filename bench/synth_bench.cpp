// The guide synthesiser on what the editor re-renders after every edit: a 4-minute part of 1000
// notes, in each timbre. Reports the real-time factor (render time / audio time; smaller is
// faster) and, for the real renderer, the speed-up over the plain reference render measured in
// the same run.
#include "bench/fourminutepart.h"
#include "core/audio/synthrenderer.h"
#include "core/audio/tests/synthreference.h"

#include <QThreadPool>

#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using kiv::GuideInstrument;
using kiv::NoteEvent;

using kiv::bench::fourMinutePart;

const std::vector<NoteEvent>& part() {
    static const std::vector<NoteEvent> notes = fourMinutePart();
    return notes;
}

double audioSeconds() {
    return part().back().end + kiv::SynthRenderer::kDefaultTailSec;
}

// Seconds per render of the reference, per timbre, as its benchmark measured them.
std::array<double, kiv::kGuideInstrumentCount> referenceSeconds{};

// Seconds of wall time per render: the renderer spreads its notes over threads.
template <typename Render> double secondsPerRender(benchmark::State& state, Render render) {
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(render());
        total += std::chrono::steady_clock::now() - start;
    }
    const auto instrument = static_cast<GuideInstrument>(state.range(0));
    state.SetLabel(kiv::guideTimbre(instrument).label.toStdString());
    const double seconds = std::chrono::duration<double>(total).count() / double(state.iterations());
    state.counters["rtf"] = seconds / audioSeconds();
    return seconds;
}

void BM_SynthReference(benchmark::State& state) {
    const auto instrument = static_cast<GuideInstrument>(state.range(0));
    referenceSeconds[size_t(instrument)] =
        secondsPerRender(state, [&] { return kiv::testing::referenceRenderWav(part(), instrument); });
}

// Second argument: 1 renders on the calling thread alone, which shows what the vectorised
// oscillators give without the parallel notes; 0 uses every thread of the machine.
void BM_SynthRenderer(benchmark::State& state) {
    const auto instrument = static_cast<GuideInstrument>(state.range(0));
    const bool alone = state.range(1) == 1;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int poolThreads = pool->maxThreadCount();
    if (alone) {
        // The pool starts no thread while its only one is reserved; the caller does every job.
        pool->setMaxThreadCount(1);
        pool->reserveThread();
    }
    const double seconds =
        secondsPerRender(state, [&] { return kiv::SynthRenderer::renderWav(part(), instrument); });
    if (alone) {
        pool->releaseThread();
        pool->setMaxThreadCount(poolThreads);
    }
    if (referenceSeconds[size_t(instrument)] > 0)
        state.counters["speedup"] = referenceSeconds[size_t(instrument)] / seconds;
    state.counters["threads"] = alone ? 1 : poolThreads;
}

// The reference runs first, so that each renderer line can show its speed-up.
BENCHMARK(BM_SynthReference)
    ->DenseRange(0, kiv::kGuideInstrumentCount - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SynthRenderer)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kiv::kGuideInstrumentCount - 1, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
