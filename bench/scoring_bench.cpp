// Judging a sung run on the 4-minute part of 1000 notes, with a pitch sample every 2048 / 44100 s
// (one detector frame) and pauses: the final score at each level, and the share of one display
// tick (1 / 60 s) that each live step takes late in the run. "tickShare" is the time of one step
// divided by 16.7 ms; the live steps aim at 0.02 or less each, the final score has no tick of its
// own and is shown against one for scale.
#include "bench/fourminutepart.h"
#include "core/audio/octaveguard.h"
#include "core/scoring/passednotes.h"
#include "core/scoring/scorer.h"
#include "core/scoring/singcue.h"
#include "core/scoring/smartoctavefold.h"

#include <QString>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace {

using kiv::Difficulty;
using kiv::NoteEvent;
using kiv::PitchSample;

constexpr double kFrameSec = 2048.0 / 44100.0;
constexpr double kTickSec = 1.0 / 60.0;
constexpr double kHeardLagSec = 0.12; // the pipeline's delay, with no extra input latency
constexpr double kLateSec = 200;      // "late in the run": where the timed ticks start
constexpr double kTimedSec = 10;      // how much of the run the timed ticks cover
constexpr double kTrailSec = 2.5;     // the samples the live fold sees

struct Run {
    std::vector<NoteEvent> notes;
    std::vector<PitchSample> samples;
};

// The part with syllables (every fourth a continuation), and what a singer gives: close to each
// note, a frame now and then an octave off, silent in the second half of every tenth second.
const Run& run() {
    static const Run r = [] {
        Run made;
        made.notes = kiv::bench::fourMinutePart();
        for (std::size_t i = 0; i < made.notes.size(); ++i)
            made.notes[i].syllable = i % 4 == 3 ? QStringLiteral("-") : QStringLiteral("ла");
        std::size_t n = 0;
        double midi = made.notes.front().midi;
        for (int k = 0; k * kFrameSec < kiv::bench::kPartSec; ++k) {
            const double time = k * kFrameSec;
            while (n + 1 < made.notes.size() && made.notes[n + 1].start <= time)
                ++n;
            if (time >= made.notes[n].start && time < made.notes[n].end)
                midi = made.notes[n].midi + ((k * 37) % 100 - 50) / 100.0 + (k % 53 == 0 ? 12 : 0);
            const double inTen = time - 10 * static_cast<int>(time / 10);
            if (inTen >= 8 && inTen < 9)
                continue;
            made.samples.push_back({time, midi, 0.1});
        }
        return made;
    }();
    return r;
}

// Counts the samples that exist by the tick at `position`, for positions that only grow.
class Heard {
public:
    std::size_t at(double position) {
        const std::vector<PitchSample>& samples = run().samples;
        while (m_count < samples.size() && samples[m_count].time <= position - kHeardLagSec)
            ++m_count;
        return m_count;
    }

private:
    std::size_t m_count = 0;
};

void setShare(benchmark::State& state, double secondsPerStep) {
    state.counters["tickShare"] = secondsPerStep / kTickSec;
}

void BM_ScoreRun(benchmark::State& state) {
    const Difficulty& level = Difficulty::all()[static_cast<std::size_t>(state.range(0))];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kiv::Scorer::score(run().notes, run().samples, level, false, std::nullopt, 0, 0));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetLabel(level.name.toStdString());
    setShare(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_ScoreRun)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Ten seconds of ticks from 200 s on, each iteration starting from the verdicts of a run ticked
// up to 200 s; every fourth new frame rewrites the sample two before it, as the octave guard does.
void BM_PassedNotesTick(benchmark::State& state) {
    const Difficulty& level = Difficulty::medium();
    const std::vector<PitchSample>& samples = run().samples;
    kiv::PassedNotes warmed(run().notes, level);
    Heard heardWarm;
    double position = 0;
    for (; position < kLateSec; position += kTickSec)
        warmed.update(false, std::span(samples).first(heardWarm.at(position)), 0, 0, position,
                      position - kHeardLagSec);
    const double late = position;

    std::chrono::steady_clock::duration total{};
    long ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kiv::PassedNotes passed = warmed;
        Heard heard = heardWarm;
        std::size_t seen = heard.at(late);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (double p = late; p < late + kTimedSec; p += kTickSec) {
            const std::size_t count = heard.at(p);
            for (; seen < count; ++seen)
                if (seen % 4 == 0 && seen >= 2)
                    passed.lowerDirtyFrom(samples[seen - 2].time);
            passed.update(false, std::span(samples).first(count), 0, 0, p, p - kHeardLagSec);
            ++ticks;
        }
        total += std::chrono::steady_clock::now() - start;
    }
    setShare(state, std::chrono::duration<double>(total).count() / double(ticks));
}
BENCHMARK(BM_PassedNotesTick)->Unit(benchmark::kMillisecond);

void BM_OctaveGuardPush(benchmark::State& state) {
    const std::vector<PitchSample>& samples = run().samples;
    kiv::OctaveGuard guard;
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard.push(samples[i].midi));
        benchmark::DoNotOptimize(guard.editCount());
        if (++i == samples.size())
            i = 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setShare(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_OctaveGuardPush);

// The newest pitch of every tick from 200 s on, folded against the trail of the last 2.5 s.
void BM_SmartOctaveLiveK(benchmark::State& state) {
    const std::vector<PitchSample>& samples = run().samples;
    const kiv::SmartOctaveFold fold(run().notes);
    struct Tick {
        std::span<const PitchSample> recent;
        double t;
    };
    std::vector<Tick> ticks;
    Heard heard;
    for (double p = kLateSec; p < kLateSec + kTimedSec; p += kTickSec) {
        const std::size_t end = heard.at(p);
        std::size_t first = end;
        while (first > 0 && samples[first - 1].time >= p - kTrailSec)
            --first;
        if (end > first + 1)
            ticks.push_back({std::span(samples).subspan(first, end - first - 1), samples[end - 1].time});
    }
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Tick& tick = ticks[i];
        benchmark::DoNotOptimize(fold.liveK(tick.recent, 62.3, tick.t, 0));
        if (++i == ticks.size())
            i = 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setShare(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_SmartOctaveLiveK);

void BM_SingCueAt(benchmark::State& state) {
    std::vector<double> times;
    for (double p = kLateSec; p < kLateSec + kTimedSec; p += kTickSec)
        times.push_back(p);
    std::size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kiv::singCueAt(run().notes, times[i], 0.4));
        if (++i == times.size())
            i = 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setShare(state, seconds / double(state.iterations()));
}
BENCHMARK(BM_SingCueAt);

} // namespace

BENCHMARK_MAIN();
