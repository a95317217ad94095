// Live pitch detection, YinDetector(2048, 44100), one frame after another, on 60 s of a
// synthesised voice with pauses and on 60 s of noise: the plain transcription of the YIN steps
// (every lag, one after another), the detector on each kernel this processor runs, and aubio's
// YIN on the same frames, in one run. Reports milliseconds per frame and, for the detector and
// aubio, the speed-up over the plain form measured in the same run (larger is faster). A live
// frame lasts 46.4 ms.
#include "core/audio/tests/yinreference.h"
#include "core/audio/yindetector.h"

#include <aubio/aubio.h>
// The plain YIN object is outside aubio.h's stable set.
#include <aubio/pitch/pitchyin.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

using kiv::YinDetector;
using kiv::YinKernel;

constexpr int kFrame = 2048;
constexpr double kRate = 44100;
constexpr double kSeconds = 60;

std::uint64_t seed = 0x9E3779B97F4A7C15u;
double uniform() { // -1 .. 1
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return double(seed >> 11) * 0x1p-52 - 1;
}

// Phrases of sung notes (vibrato, six harmonics, a soft attack) with pauses of room noise at
// about -60 dBFS between them, through 16 bits: what a microphone brings to the live path.
std::vector<double> voice() {
    const int total = int(kSeconds * kRate);
    std::vector<double> x(std::size_t(total), 0.0);
    double phase = 0;
    const int melody[] = {57, 59, 60, 62, 64, 62, 60, 59, 55, 57, 64, 67, 65, 64, 62, 60};
    int note = 0;
    for (int i = 0; i < total;) {
        // A phrase of four notes of 0.45 s, then 0.8 s of pause.
        for (int k = 0; k < 4 && i < total; ++k, ++note) {
            const double hz = 440 * std::pow(2.0, (melody[note % 16] - 69) / 12.0);
            const int length = int(0.45 * kRate);
            for (int s = 0; s < length && i < total; ++s, ++i) {
                const double t = i / kRate;
                const double vibrato = 1 + 0.006 * std::sin(2 * std::numbers::pi * 5.5 * t);
                phase += 2 * std::numbers::pi * hz * vibrato / kRate;
                double v = 0;
                for (int h = 1; h <= 6; ++h)
                    v += 0.3 / h * std::sin(h * phase);
                const double attack = std::min(1.0, s / (0.03 * kRate));
                x[std::size_t(i)] = attack * v + 0.001 * uniform();
            }
        }
        for (int s = 0; s < int(0.8 * kRate) && i < total; ++s, ++i)
            x[std::size_t(i)] = 0.001 * uniform();
    }
    for (double& v : x)
        v = std::round(v * 32767) / 32768;
    return x;
}

std::vector<double> noise() {
    std::vector<double> x(std::size_t(kSeconds * kRate));
    for (double& v : x)
        v = std::round(0.3 * uniform() * 32767) / 32768;
    return x;
}

const std::vector<double>& signal(int which) {
    static const std::vector<double> all[] = {voice(), noise()};
    return all[which];
}
const char* const kSignalNames[] = {"voice", "noise"};

int frames(int which) {
    return int(signal(which).size() / kFrame);
}

// Seconds per frame of the plain form, per signal, as its benchmark measured them.
std::map<int, double> plainSeconds;

template <typename Detect>
double secondsPerFrame(benchmark::State& state, int which, Detect detect, bool plain = false) {
    const int count = frames(which);
    int pitched = 0;
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        pitched = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < count; ++f)
            pitched += detect(f);
        total += std::chrono::steady_clock::now() - start;
    }
    const double seconds = std::chrono::duration<double>(total).count() / double(state.iterations()) / count;
    state.counters["msPerFrame"] = seconds * 1e3;
    state.counters["pitchedShare"] = double(pitched) / count;
    if (!plain && plainSeconds.count(which))
        state.counters["speedup"] = plainSeconds[which] / seconds;
    return seconds;
}

void plainYin(benchmark::State& state, int which) {
    const double* x = signal(which).data();
    plainSeconds[which] = secondsPerFrame(
        state, which,
        [x](int f) {
            const kiv::YinResult r = kiv::testing::referenceYin({x + std::size_t(f) * kFrame, kFrame}, kRate);
            benchmark::DoNotOptimize(r);
            return r.pitched;
        },
        true);
}

void detectorYin(benchmark::State& state, int which, YinKernel kernel) {
    YinDetector yin(kFrame, kRate);
    yin.useKernel(kernel);
    const double* x = signal(which).data();
    secondsPerFrame(state, which, [&yin, x](int f) {
        const kiv::YinResult r = yin.detect({x + std::size_t(f) * kFrame, kFrame});
        benchmark::DoNotOptimize(r);
        return r.pitched;
    });
}

// aubio's YIN works in float, with its own threshold (0.15) and its own search over the lags.
void aubioYin(benchmark::State& state, int which) {
    const std::vector<double>& x = signal(which);
    std::vector<float> samples(x.begin(), x.end());
    aubio_pitchyin_t* yin = new_aubio_pitchyin(kFrame);
    fvec_t* in = new_fvec(kFrame);
    fvec_t* out = new_fvec(1);
    secondsPerFrame(state, which, [&](int f) {
        for (int i = 0; i < kFrame; ++i)
            fvec_set_sample(in, samples[std::size_t(f) * kFrame + std::size_t(i)], uint_t(i));
        aubio_pitchyin_do(yin, in, out);
        const float lag = fvec_get_sample(out, 0);
        benchmark::DoNotOptimize(lag);
        return lag > 0;
    });
    del_fvec(out);
    del_fvec(in);
    del_aubio_pitchyin(yin);
}

const char* kernelName(YinKernel kernel) {
    switch (kernel) {
    case YinKernel::portable:
        return "portable";
    case YinKernel::avx2:
        return "avx2";
    case YinKernel::avx512:
        return "avx512";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    // The plain form runs first on each signal, so that every later line can show its speed-up.
    for (int which = 0; which < 2; ++which) {
        const std::string name = kSignalNames[which];
        benchmark::RegisterBenchmark(("BM_YinPlain/" + name).c_str(), plainYin, which)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        for (const YinKernel kernel : YinDetector::supportedKernels())
            benchmark::RegisterBenchmark(("BM_YinDetector/" + name + "/" + kernelName(kernel)).c_str(),
                                         detectorYin, which, kernel)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
        benchmark::RegisterBenchmark(("BM_AubioYin/" + name).c_str(), aubioYin, which)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
