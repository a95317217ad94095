// The practice engine late in a sung run of the 4-minute part of 1000 notes: one display tick at
// 3:50 (with about 4000 stored samples behind it), and one microphone chunk of 100 ms taken
// through framing, pitch detection, the octave guard and storing. "tickShare" is the time of one
// step divided by 16.7 ms, the display frame; the tick aims at 0.02 or less.
#include "bench/fourminutepart.h"
#include "core/base/clocksource.h"
#include "core/base/knownfolders.h"
#include "core/settings/appsettings.h"
#include "features/song/practicecontroller.h"

#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace {

using namespace kiv;

// One display frame, in seconds for the share and in whole microseconds for the clock: 60 ticks of
// 16,667 µs move the clock 1,000,020 µs, a little past one second.
constexpr double kTickSec = 1.0 / 60.0;
constexpr std::int64_t kTickUs = 16'667;
constexpr double kChunkSec = 0.1;   // what the microphone hands over at a time
// Singer writes 2 bytes per sample, so each chunk is 8820 bytes.
constexpr int kChunkSamples = 4410; // 100 ms at 44100 Hz
constexpr double kLateSec = 230;    // 3:50
// From 230 s, 600 ticks at 1/60 s reach 240 s, the end of the part.
constexpr int kTimedTicks = 600;    // ten seconds of ticks from there

// Time that moves only when the benchmark says, firing the timers that fall due.
class BenchClock final : public ClockSource {
public:
    std::int64_t nowUs() const override { return m_nowUs; }
    // The timer first falls due one interval after the current time; the returned handle shares
    // the entry, and dropping the handle cancels it.
    std::unique_ptr<ClockTimer> startTimer(std::chrono::microseconds interval, TimerMode mode,
                                           std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(Entry{m_nowUs + interval.count(), interval.count(),
                                                   mode == TimerMode::repeating, false, std::move(fire)});
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }
    // Passes repeat until one fires nothing, so a repeating timer fires as often as the advance
    // covers it: a 10 ms timer fires ten times in a 100 ms advance, once per pass.
    void advance(std::int64_t us) {
        m_nowUs += us;
        for (bool fired = true; fired;) {
            fired = false;
            // Iterates over a copy because a callback may start a timer and grow m_entries; timers
            // added that way are seen on the next pass.
            const std::vector<std::shared_ptr<Entry>> entries = m_entries;
            for (const auto& entry : entries) {
                if (entry->cancelled || entry->dueUs > m_nowUs)
                    continue;
                // A repeating timer with a zero interval is fired once and cancelled; moving its
                // due time by 0 would keep the pass loop firing it forever.
                if (entry->repeating && entry->intervalUs > 0)
                    entry->dueUs += entry->intervalUs;
                else
                    entry->cancelled = true;
                entry->fire();
                fired = true;
            }
            // Removes one-shot timers that have fired and those whose handles were destroyed.
            std::erase_if(m_entries, [](const auto& e) { return e->cancelled; });
        }
    }

private:
    struct Entry {
        std::int64_t dueUs;
        std::int64_t intervalUs;
        bool repeating;
        bool cancelled;
        std::function<void()> fire;
    };
    class Handle final : public ClockTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
        // The entry stays alive through the shared pointer, so this mark is valid even after
        // advance has erased the entry from the list.
        ~Handle() override { m_entry->cancelled = true; }

    private:
        std::shared_ptr<Entry> m_entry;
    };
    std::int64_t m_nowUs = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// A player that does what it is told at once and reports nothing.
class QuietPlayer final : public AudioPlayer {
public:
    // Every call finishes before returning, so the engine's awaits on the player never suspend.
    QCoro::Task<void> setProperty(QString, QString) override { co_return; }
    QCoro::Task<QString> property(QString) override { co_return QString(); }
    QCoro::Task<void> command(QStringList) override { co_return; }
    QCoro::Task<void> open(QString) override { co_return; }
    QCoro::Task<std::optional<double>> load(QString) override { co_return std::optional<double>(); }
    QCoro::Task<void> dispose() override {
        m_disposed = true;
        co_return;
    }
    bool disposed() const override { return m_disposed; }
    PlayerState state() const override { return PlayerState{true, ProcessingState::ready}; }
    double positionSec() const override { return 0; }
    std::optional<double> durationSec() const override { return std::nullopt; }

private:
    bool m_disposed = false;
};

class QuietPlayers final : public AudioPlayerFactory {
public:
    void setMediaTitle(const QString&) override {}
    void load() override {}
    std::shared_ptr<AudioPlayer> createPlayer() override { return std::make_shared<QuietPlayer>(); }
};

// A microphone whose chunks the benchmark hands in.
class HandMic final : public MicRecorder {
public:
    QCoro::Task<bool> hasPermission() override { co_return true; }
    QCoro::Task<std::vector<MicDevice>> listInputDevices() override { co_return std::vector<MicDevice>(); }
    // Every call gets the same stream, the one the benchmark feeds through sendChunk.
    QCoro::Task<std::shared_ptr<MicStream>> startStream(MicConfig) override {
        co_return std::shared_ptr<MicStream>(stream);
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> dispose() override {
        m_disposed = true;
        co_return;
    }
    bool disposed() const override { return m_disposed; }

    const std::shared_ptr<MicStreamSource> stream = std::make_shared<MicStreamSource>();

private:
    bool m_disposed = false;
};

// All folders are one temporary directory, removed when the run is destroyed.
class BenchFolders final : public KnownFolders {
public:
    QString temporary() const override { return m_dir.path(); }
    QString cache() const override { return m_dir.path(); }
    QString appData() const override { return m_dir.path(); }
    QString documents() const override { return m_dir.path(); }
    QString downloads() const override { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// The singer: each note's pitch a little off while it sounds, silence between notes. The phase
// runs on across chunks.
class Singer {
public:
    explicit Singer(const std::vector<NoteEvent>& notes) : m_notes(notes) {}

    // Produces one 100 ms chunk of mono 16-bit little-endian PCM. Each sample is 20 cents sharp of
    // its note: MIDI 60 sounds at 440 * 2^((60.2 - 69) / 12), about 264.7 Hz.
    QByteArray chunk() {
        QByteArray pcm(2 * kChunkSamples, '\0');
        for (int i = 0; i < kChunkSamples; ++i, ++m_sample) {
            const double t = double(m_sample) / 44100;
            // Skips notes that have ended; a note that runs into the next one's start keeps
            // sounding until its own end.
            while (m_note < m_notes.size() && m_notes[m_note].end <= t)
                ++m_note;
            double value = 0;
            // Between notes the phase stands still and the sample is 0.
            if (m_note < m_notes.size() && m_notes[m_note].start <= t) {
                const double hz = 440 * std::pow(2.0, (m_notes[m_note].midi + 0.2 - 69) / 12);
                m_phase += 2 * std::numbers::pi * hz / 44100;
                value = 0.3 * std::sin(m_phase);
            }
            // Peaks at 0.3 * 32767, about 9830.
            const auto s = std::int16_t(std::lround(value * 32767));
            pcm[2 * i] = char(s & 0xFF);
            pcm[2 * i + 1] = char((s >> 8) & 0xFF);
        }
        return pcm;
    }

private:
    const std::vector<NoteEvent>& m_notes;
    std::size_t m_note = 0;
    std::int64_t m_sample = 0;
    double m_phase = 0;
};

// A run ticked and sung up to `kLateSec`, the clock opened by its fallback.
struct LateRun {
    // singer holds a reference to notes, so notes must stay declared before singer; engine is
    // declared after everything it is given.
    LateRun() : notes(bench::fourMinutePart()), singer(notes) {
        const QList<NoteEvent> song(notes.begin(), notes.end());
        engine = PracticeController::create(PracticeEnvironment{players, folders, mic, clock, settings},
                                            Difficulty::medium(), 78, 48, song, 0, 1.0);
        // The run counts as started only if start() completed synchronously; the benchmarks skip
        // otherwise.
        QCoro::Task<bool> starting = engine->start();
        started = starting.isReady();
        double nextChunk = kChunkSec;
        // About 13,800 frames of 16,667 µs, with roughly 2300 chunks, bring the engine to 230 s.
        while (engine->position() < kLateSec)
            step(nextChunk);
        nextChunkSec = nextChunk;
    }
    ~LateRun() { engine->dispose(); }

    // One display frame; the chunk that falls due goes in before it, as the event loop would.
    void step(double& nextChunk) {
        // The clock moves first so that due timers fire, then the due chunk goes in, then the tick
        // runs.
        clock->advance(kTickUs);
        // At most one chunk per frame: six frames make 100,002 µs, so the first chunk goes in at
        // the sixth frame.
        if (double(clock->nowUs()) / 1e6 >= nextChunk) {
            mic->stream->sendChunk(singer.chunk());
            nextChunk += kChunkSec;
        }
        engine->tick();
    }

    std::vector<NoteEvent> notes;
    std::shared_ptr<BenchClock> clock = std::make_shared<BenchClock>();
    BenchFolders folders;
    AppSettings settings;
    QuietPlayers players;
    std::shared_ptr<HandMic> mic = std::make_shared<HandMic>();
    Singer singer;
    std::shared_ptr<PracticeController> engine;
    bool started = false;
    double nextChunkSec = 0;
};

void setShare(benchmark::State& state, double secondsPerStep) {
    // For example, 0.2 ms per step gives 0.2 / 16.67 = 0.012.
    state.counters["tickShare"] = secondsPerStep / kTickSec;
}

void BM_PracticeTick(benchmark::State& state) {
    LateRun run;
    if (!run.started) {
        state.SkipWithError("the run did not start");
        return;
    }
    // The count is taken before the timed ticks, at 230 s.
    state.counters["samples"] = double(run.engine->samples().size());
    double nextChunk = run.nextChunkSec;
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        // Moving the clock and sending the chunk stay outside both the library's timing and
        // `total`, which holds the tick alone.
        state.PauseTiming();
        run.clock->advance(kTickUs);
        if (double(run.clock->nowUs()) / 1e6 >= nextChunk) {
            run.mic->stream->sendChunk(run.singer.chunk());
            nextChunk += kChunkSec;
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        run.engine->tick();
        total += std::chrono::steady_clock::now() - start;
    }
    // The mean time of one tick over the 600 iterations.
    setShare(state, std::chrono::duration<double>(total).count() / double(state.iterations()));
}
BENCHMARK(BM_PracticeTick)->Iterations(kTimedTicks)->Unit(benchmark::kMicrosecond);

void BM_PracticeMicChunk(benchmark::State& state) {
    LateRun run;
    if (!run.started) {
        state.SkipWithError("the run did not start");
        return;
    }
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray chunk = run.singer.chunk();
        // A whole chunk's time in one advance, so repeating timers fire as often as they fall due
        // in 100 ms, and one tick follows, both untimed.
        run.clock->advance(std::int64_t(kChunkSec * 1e6));
        run.engine->tick();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // Only the handling of the chunk is timed.
        run.mic->stream->sendChunk(chunk);
        total += std::chrono::steady_clock::now() - start;
    }
    setShare(state, std::chrono::duration<double>(total).count() / double(state.iterations()));
}
// 80 chunks are 8 s of audio, from 230 s to 238 s, inside the 240 s part.
BENCHMARK(BM_PracticeMicChunk)->Iterations(80)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
