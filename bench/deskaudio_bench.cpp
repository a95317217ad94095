// The editor's guide after an edit of one note: the kept sum of the last render, mixed again
// only where the note sounded and sounds now, against a full render of the same notes, on a
// 4-minute part of 1000 notes. Both give the same file; `speedup` is full time / edit time,
// measured in the same run.
#include "bench/fourminutepart.h"
#include "core/audio/synthrenderer.h"
#include "features/deskeditor/playback/deskaudiomix.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using kiv::GuideInstrument;
using kiv::NoteEvent;

using kiv::bench::fourMinutePart;
using kiv::bench::kPartNotes;

// Wall seconds per render of the full render, as its benchmark measured them.
double fullRenderSeconds = 0;

// Renders the part after each edit of its middle note, a semitone up and back down, and answers
// the wall seconds per render.
template <typename Render> double secondsPerEdit(benchmark::State& state, Render render) {
    std::vector<NoteEvent> notes = fourMinutePart();
    benchmark::DoNotOptimize(render(notes));
    std::chrono::steady_clock::duration total{};
    int edits = 0;
    for (auto _ : state) {
        notes[kPartNotes / 2].midi += edits++ % 2 == 0 ? 1 : -1;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(render(notes));
        total += std::chrono::steady_clock::now() - start;
    }
    return std::chrono::duration<double>(total).count() / double(state.iterations());
}

void BM_GuideFullRender(benchmark::State& state) {
    fullRenderSeconds = secondsPerEdit(state, [](const std::vector<NoteEvent>& notes) {
        return kiv::SynthRenderer::renderWav(notes, GuideInstrument::piano);
    });
}

void BM_GuideOneNoteEdit(benchmark::State& state) {
    kiv::DeskGuideMix mix;
    const double seconds = secondsPerEdit(state, [&mix](const std::vector<NoteEvent>& notes) {
        return mix.render(notes, GuideInstrument::piano);
    });
    if (fullRenderSeconds > 0)
        state.counters["speedup"] = fullRenderSeconds / seconds;
}

} // namespace

// The full render runs first, so that the edit can show its speed-up.
BENCHMARK(BM_GuideFullRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuideOneNoteEdit)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
