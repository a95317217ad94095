#include "core/music/midiparser.h"
#include "core/music/tests/smf.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

namespace {

using namespace kiv::testing;

constexpr int kTracks = 16;
constexpr int kNotesPerTrack = 625; // 10,000 notes in all

// A song as an arranger delivers it: 16 tracks, controllers under running status and a pitch
// bend around every note, notes ended by velocity-0 note-ons, a tempo change every other bar in
// the first track, and the vocal track in the middle.
QByteArray arrangedSong() {
    QByteArray file = header(kTracks, 480);
    for (int t = 0; t < kTracks; ++t) {
        QByteArray track = nameEvent(t == 7 ? QByteArray("Lead Vocal") : "Part " + QByteArray::number(t));
        const int channel = t % 16;
        for (int i = 0; i < kNotesPerTrack; ++i) {
            if (t == 0 && i % 8 == 0)
                track += tempoEvent(0, 500000 + (i % 5) * 10000);
            const int key = 40 + (i * 7 + t * 3) % 48;
            track += raw({0, 0xB0 | channel, 7, i % 128, 0, 10, 64});
            track += raw({0, 0x90 | channel, key, 100}) + vlq(120) + raw({0xE0 | channel, 0, 64});
            track += vlq(120) + raw({0x90 | channel, key, 0});
        }
        file += chunk(track + endOfTrack());
    }
    return file;
}

void parseArrangedSong(benchmark::State& state) {
    const QByteArray file = arrangedSong();
    if (kiv::MidiParser::parse(file).notes.size() != kNotesPerTrack)
        state.SkipWithError("wrong vocal track");
    for (auto _ : state) {
        kiv::ParsedSong song = kiv::MidiParser::parse(file);
        benchmark::DoNotOptimize(song);
    }
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["notes/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kTracks * kNotesPerTrack, benchmark::Counter::kIsRate);
}
BENCHMARK(parseArrangedSong)->Unit(benchmark::kMicrosecond);

// The floor for any reader: touching every byte of the same file once. The ratio of the two runs
// is the parser's cost per byte over a plain scan.
void scanArrangedSong(benchmark::State& state) {
    const QByteArray file = arrangedSong();
    for (auto _ : state) {
        unsigned sum = 0;
        for (const char c : file)
            sum = sum * 31 + static_cast<unsigned char>(c);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(scanArrangedSong)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
