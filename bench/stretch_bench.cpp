// Saving a track with a new tempo and key: a 4-minute stereo 44.1 kHz song at 0.8x and +2
// semitones. Beside our stretcher, on the same samples in memory, two public ones: FFmpeg's
// atempo filter (the tempo alone, WSOLA-like as ours) and Rubber Band's R2 engine (offline, the
// faster engine, the same time and pitch ratios). Reports seconds per run, the real-time factor
// (run time / audio time; smaller is faster) and, for ours, its speed-up over the plain
// transcription and over each peer measured in the same run. Against atempo every run of ours
// is paired with one of atempo just before it, so that both meet the same load: vs_atempo is the
// median of the pairs' ratios.
#include "bench/ffmpegprogram.h"
#include "bench/fourminutepart.h"
#include "core/audio/audiostretch.h"
#include "core/audio/audiostretchtuning.h"
#include "core/audio/stretchcrew.h"
#include "core/audio/tests/stretchreference.h"

#include <rubberband/RubberBandStretcher.h>
extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr int kRate = 44100;
constexpr int kSemitones = 2;
constexpr double kSpeed = 0.8;
constexpr double kTwoPi = 2 * std::numbers::pi;

// A song-like stereo mix: the 4-minute sung part as a vowel with vibrato (12 harmonics), a bass
// on the part's roots, a chord pad, and noise hits on the beats; voice and bass in the middle,
// the pad and hits spread left and right.
Channels fourMinuteTrack() {
    const std::vector<kiv::NoteEvent> notes = kiv::bench::fourMinutePart();
    const auto n = std::int64_t(kiv::bench::kPartSec * kRate);
    Channels track(2, std::vector<float>(static_cast<size_t>(n), 0.0f));
    // One period of a sine, read with linear interpolation: the mix takes seconds to make, not
    // minutes.
    constexpr int table = 4096;
    std::vector<double> sine(table + 1);
    for (int i = 0; i <= table; ++i)
        sine[size_t(i)] = std::sin(kTwoPi * i / table);
    auto sineAt = [&](double cycles) {
        const double x = (cycles - std::floor(cycles)) * table;
        const int i = int(x);
        return sine[size_t(i)] + (x - i) * (sine[size_t(i) + 1] - sine[size_t(i)]);
    };
    for (const kiv::NoteEvent& note : notes) {
        const double hz = 440 * std::pow(2.0, (note.midi - 69) / 12.0);
        const auto first = std::int64_t(note.start * kRate);
        const auto stop = std::min(n, std::int64_t(note.end * kRate));
        for (std::int64_t i = first; i < stop; ++i) {
            const double t = double(i - first) / kRate;
            const double cycles = hz * t + 0.15 * std::sin(kTwoPi * 5.5 * t) / 5.5;
            double v = 0;
            for (int k = 1; k <= 12; ++k)
                v += sineAt(k * cycles) / k;
            const double envelope =
                std::min(1.0, t / 0.02) * std::min(1.0, double(stop - i) / (0.05 * kRate));
            const double bass = 0.5 * sineAt(hz / 4 * t) + 0.2 * sineAt(hz / 2 * t);
            const double pad = sineAt(hz / 2 * t) + sineAt(hz / 2 * 1.2599 * t) + sineAt(hz / 2 * 1.4983 * t);
            track[0][size_t(i)] += float(0.12 * v * envelope + 0.15 * bass + 0.05 * pad);
            track[1][size_t(i)] += float(0.12 * v * envelope + 0.15 * bass + 0.04 * pad);
        }
    }
    std::uint32_t seed = 7;
    const auto beat = std::int64_t(0.48 * kRate);
    for (std::int64_t b = 0; b + 4000 < n; b += beat) {
        for (std::int64_t i = 0; i < 4000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double hit = (double(seed >> 8) / 16777216.0 - 0.5) * std::exp(-double(i) / 600);
            track[0][size_t(b + i)] += float(0.3 * hit);
            track[1][size_t(b + i)] += float(0.2 * hit);
        }
    }
    return track;
}

const Channels& track() {
    static const Channels channels = fourMinuteTrack();
    return channels;
}

float monoAt(const Channels& channels, size_t i) {
    return float((double(channels[0][i]) + double(channels[1][i])) / 2);
}

std::vector<float> monoOf(const Channels& channels) {
    std::vector<float> mono(channels[0].size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = monoAt(channels, i);
    return mono;
}

constexpr std::int64_t kBlock = 4096;

// FFmpeg's atempo filter on the track, fed and drained block by block as a decoder would.
Channels ffmpegAtempo(const Channels& in, double tempo) {
    AVFilterGraph* graph = avfilter_graph_alloc();
    struct Free {
        AVFilterGraph* graph;
        ~Free() { avfilter_graph_free(&graph); }
    } freeGraph{graph};
    AVFilterContext* source = nullptr;
    AVFilterContext* atempo = nullptr;
    const std::string sourceArgs = "time_base=1/" + std::to_string(kRate) +
                                   ":sample_rate=" + std::to_string(kRate) +
                                   ":sample_fmt=fltp:channel_layout=stereo";
    const std::string tempoArgs = "tempo=" + std::to_string(tempo);
    AVFilterContext* sink = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("abuffersink"), "out");
    const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_NONE};
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", sourceArgs.c_str(),
                                     nullptr, graph) < 0 ||
        avfilter_graph_create_filter(&atempo, avfilter_get_by_name("atempo"), "atempo", tempoArgs.c_str(),
                                     nullptr, graph) < 0 ||
        !sink ||
        av_opt_set_int_list(sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
        avfilter_init_str(sink, nullptr) < 0 || avfilter_link(source, 0, atempo, 0) < 0 ||
        avfilter_link(atempo, 0, sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0)
        throw std::runtime_error("atempo: the filter graph cannot be set up");

    Channels out(in.size());
    AVFrame* frame = av_frame_alloc();
    AVFrame* result = av_frame_alloc();
    auto drain = [&] {
        while (av_buffersink_get_frame(sink, result) >= 0) {
            for (size_t c = 0; c < in.size(); ++c) {
                const auto* p = reinterpret_cast<const float*>(result->extended_data[c]);
                out[c].insert(out[c].end(), p, p + result->nb_samples);
            }
            av_frame_unref(result);
        }
    };
    const auto n = std::int64_t(in[0].size());
    for (std::int64_t s = 0; s < n; s += kBlock) {
        const std::int64_t length = std::min(kBlock, n - s);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kRate;
        frame->nb_samples = int(length);
        frame->pts = s;
        av_channel_layout_default(&frame->ch_layout, int(in.size()));
        if (av_frame_get_buffer(frame, 0) < 0)
            throw std::runtime_error("atempo: no frame buffer");
        for (size_t c = 0; c < in.size(); ++c)
            std::copy(in[c].begin() + s, in[c].begin() + s + length,
                      reinterpret_cast<float*>(frame->extended_data[c]));
        if (av_buffersrc_add_frame(source, frame) < 0)
            throw std::runtime_error("atempo: the frame was refused");
        drain();
    }
    if (av_buffersrc_add_frame(source, nullptr) < 0)
        throw std::runtime_error("atempo: the end was refused");
    drain();
    av_frame_free(&frame);
    av_frame_free(&result);
    return out;
}

// Rubber Band's R2 engine offline: a study pass over the whole track, then the processing pass.
Channels rubberBandR2(const Channels& in, double timeRatio, double pitchScale) {
    using RubberBand::RubberBandStretcher;
    RubberBandStretcher stretcher(
        kRate, in.size(), RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFaster,
        timeRatio, pitchScale);
    const auto n = std::int64_t(in[0].size());
    stretcher.setExpectedInputDuration(size_t(n));
    std::vector<const float*> inputs(in.size());
    for (std::int64_t s = 0; s < n; s += kBlock) {
        const std::int64_t length = std::min(kBlock, n - s);
        for (size_t c = 0; c < in.size(); ++c)
            inputs[c] = in[c].data() + s;
        stretcher.study(inputs.data(), size_t(length), s + length == n);
    }
    Channels out(in.size());
    Channels scratch(in.size(), std::vector<float>(size_t(4 * kBlock)));
    std::vector<float*> outputs(in.size());
    auto drain = [&] {
        for (int available; (available = stretcher.available()) > 0;) {
            for (size_t c = 0; c < in.size(); ++c)
                outputs[c] = scratch[c].data();
            const size_t got =
                stretcher.retrieve(outputs.data(), std::min<size_t>(size_t(available), scratch[0].size()));
            for (size_t c = 0; c < in.size(); ++c)
                out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + std::int64_t(got));
        }
    };
    for (std::int64_t s = 0; s < n; s += kBlock) {
        const std::int64_t length = std::min(kBlock, n - s);
        for (size_t c = 0; c < in.size(); ++c)
            inputs[c] = in[c].data() + s;
        stretcher.process(inputs.data(), size_t(length), s + length == n);
        drain();
    }
    drain();
    return out;
}

// Ours as the export worker runs it: the input read block by block through a reader, here from
// the samples in memory (the mono mix made on the way), so that a raised key's input is never
// held whole.
kiv::StretchResult ours(const kiv::AudioStretch::Tuning& tuning) {
    const Channels& in = track();
    const auto n = std::int64_t(in[0].size());
    return kiv::AudioStretch::processTuned(
        tuning, 2, n, {}, kiv::StretchPlan(kSemitones, kSpeed),
        [&](int index, std::int64_t first, std::span<float> into) {
            for (size_t k = 0; k < into.size(); ++k) {
                const auto i = size_t(first) + k;
                if (i >= size_t(n))
                    into[k] = 0;
                else if (index < 0)
                    into[k] = monoAt(in, i);
                else
                    into[k] = in[size_t(index)][i];
            }
        },
        kRate);
}

// Seconds per run as the benchmarks measured them, for the ratios of the lines after them.
double referenceSeconds = 0;
double rubberBandSeconds = 0;

// With `pairs`, each run is paired with one of atempo before it, outside the benchmark's time.
template <typename Run>
double secondsPerRun(benchmark::State& state, Run run, kiv::bench::Pairs* pairs = nullptr) {
    track(); // made before the clock starts
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        double atempo = 0;
        if (pairs) {
            state.PauseTiming();
            atempo = kiv::bench::secondsOf([] { benchmark::DoNotOptimize(ffmpegAtempo(track(), kSpeed)); });
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run());
        const auto took = std::chrono::steady_clock::now() - start;
        total += took;
        if (pairs)
            pairs->add(atempo, std::chrono::duration<double>(took).count());
    }
    const double seconds = std::chrono::duration<double>(total).count() / double(state.iterations());
    state.counters["rtf"] = seconds / kiv::bench::kPartSec;
    return seconds;
}

void BM_StretchReference(benchmark::State& state) {
    const Channels& in = track();
    const std::vector<float> mono = monoOf(in);
    referenceSeconds = secondsPerRun(state, [&] {
        return kiv::testing::referenceStretch(kiv::StretchPlan(kSemitones, kSpeed), in, mono, kRate);
    });
}

void BM_FfmpegAtempo(benchmark::State& state) {
    secondsPerRun(state, [] { return ffmpegAtempo(track(), kSpeed); });
}

void BM_RubberBandR2(benchmark::State& state) {
    rubberBandSeconds = secondsPerRun(
        state, [] { return rubberBandR2(track(), 1 / kSpeed, std::pow(2.0, kSemitones / 12.0)); });
}

// Arguments: threads taking part, 0 for the default (the machine's cores, at most 8), where 1
// shows what the vector lanes give alone; doubles per vector, 0 for the widest the processor has,
// 4 for what AVX2 alone gives (most desktop processors); 1 to let the search spread each frame
// over the threads (the default), 0 for the caller alone on every frame.
void BM_AudioStretch(benchmark::State& state) {
    const int threads = int(state.range(0));
    const int lanes = std::min(int(state.range(1)), kiv::AudioStretch::widestVectorLanes());
    const bool splitFrames = state.range(2) != 0;
    kiv::bench::Pairs pairs;
    const double seconds = secondsPerRun(
        state,
        [&] {
            return ours({threads, lanes, splitFrames});
        },
        &pairs);
    pairs.report(state, "vs_atempo");
    if (referenceSeconds > 0)
        state.counters["speedup"] = referenceSeconds / seconds;
    if (rubberBandSeconds > 0)
        state.counters["vs_rubberband"] = rubberBandSeconds / seconds;
    state.counters["threads"] = threads > 0 ? threads : std::min(8, kiv::StretchCrew::usableCores());
    state.counters["lanes"] = lanes > 0 ? lanes : kiv::AudioStretch::widestVectorLanes();
}

// The reference and the peers run first, so that our lines can show the ratios.
BENCHMARK(BM_StretchReference)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegAtempo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RubberBandR2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AudioStretch)
    ->Args({1, 0, 1})
    ->Args({1, 4, 1})
    ->Args({0, 4, 1})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
