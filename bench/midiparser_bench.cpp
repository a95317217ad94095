#include "core/music/midiparser.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <cstdint>

namespace {

void appendVlq(QByteArray& out, std::uint32_t value) {
    char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.append(static_cast<char>(groups[--n] | 0x80));
    out.append(groups[0]);
}

void appendBe(QByteArray& out, std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.append(static_cast<char>(value >> (8 * i)));
}

constexpr int kTracks = 16;
constexpr int kNotesPerTrack = 625; // 10,000 notes in all

// A song as an arranger delivers it: 16 tracks, controllers under running status and a pitch
// bend around every note, notes ended by velocity-0 note-ons, a tempo change every other bar in
// the first track, and the vocal track in the middle.
QByteArray arrangedSong() {
    QByteArray file("MThd\0\0\0\6\0\1", 10);
    appendBe(file, kTracks, 2);
    appendBe(file, 480, 2);
    for (int t = 0; t < kTracks; ++t) {
        QByteArray track;
        const QByteArray name = t == 7 ? QByteArray("Lead Vocal") : "Part " + QByteArray::number(t);
        track.append("\0\xFF\x03", 3);
        appendVlq(track, static_cast<std::uint32_t>(name.size()));
        track.append(name);
        const int channel = t % 16;
        for (int i = 0; i < kNotesPerTrack; ++i) {
            if (t == 0 && i % 8 == 0) {
                track.append("\0\xFF\x51\x03", 4);
                appendBe(track, static_cast<std::uint32_t>(500000 + (i % 5) * 10000), 3);
            }
            const char key = static_cast<char>(40 + (i * 7 + t * 3) % 48);
            const char controls[] = {
                0, static_cast<char>(0xB0 | channel), 7, static_cast<char>(i % 128), 0, 10, 64};
            track.append(controls, sizeof controls);
            const char on[] = {0, static_cast<char>(0x90 | channel), key, 100};
            track.append(on, sizeof on);
            appendVlq(track, 120);
            const char bend[] = {static_cast<char>(0xE0 | channel), 0, 64};
            track.append(bend, sizeof bend);
            appendVlq(track, 120);
            const char off[] = {static_cast<char>(0x90 | channel), key, 0};
            track.append(off, sizeof off);
        }
        track.append("\0\xFF\x2F\0", 4);
        file.append("MTrk", 4);
        appendBe(file, static_cast<std::uint32_t>(track.size()), 4);
        file.append(track);
    }
    return file;
}

void parseArrangedSong(benchmark::State& state) {
    const QByteArray file = arrangedSong();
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
