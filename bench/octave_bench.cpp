// The octave check's analysis of a whole vocal track: a 4-minute sung part (the guide synthesiser's
// plain tone over the 1000 notes of the guide benchmarks) at 44100 Hz. Reports the real-time factor
// `realtime` (seconds of audio analysed per second; larger is faster) of the plain single-thread
// transcription, of OctaveCheck::analyse on 1, 2 and all threads of the pool (with its speed-up
// over the plain one measured in the same run), and of aubio's YIN on the same decimated signal
// with the same window (1024) and hop (512). Every analyse line checks that its track equals the
// plain one bit for bit. On a two-core machine, run it under `taskset -c 0,1`.
#include "bench/fourminutepart.h"
#include "core/audio/octavecheck.h"
#include "core/audio/synthrenderer.h"
#include "core/audio/tests/octavereference.h"
#include "core/audio/wavformat.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <aubio/aubio.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using kiv::PitchTrack;

constexpr int kRate = kiv::SynthRenderer::kSampleRate;

const std::vector<float>& vocal() {
    static const std::vector<float> samples = [] {
        const std::vector<kiv::NoteEvent> notes = kiv::bench::fourMinutePart();
        const QByteArray wav = kiv::SynthRenderer::renderWav(notes, kiv::GuideInstrument::tone);
        std::vector<float> x(std::size_t(wav.size() - kiv::kWavHeaderBytes) / 2);
        for (std::size_t i = 0; i < x.size(); ++i) {
            std::int16_t v;
            std::memcpy(&v, wav.constData() + kiv::kWavHeaderBytes + 2 * i, 2);
            x[i] = v / 32768.0f;
        }
        return x;
    }();
    return samples;
}

double audioSeconds() {
    return double(vocal().size()) / kRate;
}

std::optional<PitchTrack> plainTrack;
double plainSeconds = 0;

template <typename Analyse> double secondsPerRun(benchmark::State& state, Analyse analyse) {
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        analyse();
        total += std::chrono::steady_clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(total).count() / double(state.iterations());
    state.counters["realtime"] = audioSeconds() / seconds;
    return seconds;
}

void BM_OctavePlain(benchmark::State& state) {
    plainSeconds = secondsPerRun(state, [] { plainTrack = kiv::testing::referenceAnalyse(vocal(), kRate); });
    state.counters["frames"] = double(plainTrack->size());
}

// Argument: the pool's threads; 0 takes the machine's. The analysis runs as the editor runs it,
// inside QtConcurrent::run, whose thread lends its place to the frames while it waits.
void BM_OctaveAnalyse(benchmark::State& state) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int machine = pool->maxThreadCount();
    const int threads = state.range(0) > 0 ? int(state.range(0)) : machine;
    pool->setMaxThreadCount(threads);
    PitchTrack track;
    const double seconds = secondsPerRun(state, [&] {
        QFuture<PitchTrack> running =
            QtConcurrent::run([] { return kiv::OctaveCheck::analyse(vocal(), kRate); });
        track = running.result();
    });
    pool->setMaxThreadCount(machine);
    state.counters["threads"] = threads;
    if (plainSeconds > 0)
        state.counters["speedup"] = plainSeconds / seconds;
    if (plainTrack && !(track == *plainTrack))
        state.SkipWithError("the track differs from the plain one");
}

// aubio's YIN (its own threshold, 0.15, and its own refinement) on the analysis's block means.
void BM_AubioYin(benchmark::State& state) {
    const std::vector<float>& x = vocal();
    std::vector<float> decimated(x.size() / 2);
    for (std::size_t i = 0; i < decimated.size(); ++i)
        decimated[i] = float((double(x[2 * i]) + x[2 * i + 1]) / 2);
    std::size_t pitched = 0;
    secondsPerRun(state, [&] {
        aubio_pitch_t* pitch = new_aubio_pitch("yin", 1024, 512, kRate / 2);
        fvec_t* in = new_fvec(512);
        fvec_t* out = new_fvec(1);
        pitched = 0;
        for (std::size_t hop = 0; hop + 512 <= decimated.size(); hop += 512) {
            std::memcpy(in->data, decimated.data() + hop, 512 * sizeof(float));
            aubio_pitch_do(pitch, in, out);
            pitched += out->data[0] > 60 && out->data[0] < 1200;
        }
        del_fvec(out);
        del_fvec(in);
        del_aubio_pitch(pitch);
    });
    state.counters["frames"] = double(pitched);
}

// The plain transcription runs first, so that each analyse line can show its speed-up.
BENCHMARK(BM_OctavePlain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OctaveAnalyse)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AubioYin)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
