// The practice screen's note field painted at 1280 x 720, one display frame after another, on a
// 4-minute part of 2000 notes with syllables: names and intervals on, a full trail of sung pitch
// folded by octave, a note sung right now (its glow), the markers and the live cursor. Each frame
// is at a new position, 1/60 s later. Figures are the share of a 60 Hz frame (16.7 ms; 1.0 is a
// whole frame) that one paint takes; the goal is 0.12 or less.
#include "core/scoring/smartoctavefold.h"
#include "core/ui/theme.h"
#include "features/song/screen/timelinepainter.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace kiv;

constexpr int kNotes = 2000;
constexpr double kPartSec = 240;
constexpr double kFrameSec = 1.0 / 60;
// The engine keeps the last 2.5 s of sung pitch, one frame of 2048 samples at 44100 Hz apart.
constexpr double kTrailSec = 2.5;
constexpr double kPitchFrameSec = 2048.0 / 44100.0;
const char* const kSyllables[] = {"ла", "ми", "звёз", "ды", "све", "тят", "ночь", "-", "го", "рят"};

struct Part {
    std::vector<NoteEvent> notes;
    std::vector<NoteVerdict> verdicts;
    SmartOctaveFold fold;

    Part() : notes(makeNotes()), verdicts(notes.size(), NoteVerdict::finalPass), fold(notes) {}

    static std::vector<NoteEvent> makeNotes() {
        std::vector<NoteEvent> out;
        std::uint32_t seed = 2024;
        auto next = [&seed](int range) {
            seed = seed * 1664525u + 1013904223u;
            return int((seed >> 8) % std::uint32_t(range));
        };
        const double slot = kPartSec / kNotes;
        for (int i = 0; i < kNotes; ++i) {
            NoteEvent note;
            note.midi = 52 + next(20);
            note.start = i * slot;
            note.end = note.start + slot * (0.5 + next(50) / 100.0);
            note.syllable = QString::fromUtf8(kSyllables[next(10)]);
            out.push_back(note);
        }
        return out;
    }

    // The index of the note sounding at `t`, or the last one before it.
    std::size_t noteAt(double t) const {
        const auto after =
            std::upper_bound(notes.begin(), notes.end(), t,
                             [](double time, const NoteEvent& note) { return time < note.start; });
        return after == notes.begin() ? 0 : std::size_t(after - notes.begin() - 1);
    }
};

Part& part() {
    static Part shared;
    return shared;
}

void NoteFieldFrame(benchmark::State& state) {
    const Part& p = part();
    const QSize size(int(state.range(0)), int(state.range(1)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    TimelinePainter painter(nullptr, nullptr, 0.5);
    painter.setBackground(QColor::fromRgba(0xFF0F1322)); // as the screen's field: no fill first
    QFont font(buildAppTheme().fontFamily);

    NoteFieldState st;
    st.notes = p.notes;
    st.loMidi = 52;
    st.hiMidi = 71;
    st.midiSpan = st.hiMidi - st.loMidi + 2;
    st.verdicts = p.verdicts;
    st.smartOctave = &p.fold;
    st.zoom = double(state.range(2));
    st.onPitch = true;
    st.markerA = 30;
    st.markerB = 200;
    std::vector<PitchSample> trail;

    double position = 20;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        position += kFrameSec;
        if (position > kPartSec - 10)
            position = 20;
        // The trail of the last 2.5 s, sung near the notes and an octave low now and then.
        trail.clear();
        for (double t = position - kTrailSec; t <= position; t += kPitchFrameSec) {
            const NoteEvent& sung = p.notes[p.noteAt(t)];
            const double octave = std::fmod(t, 7.0) < 2 ? -12 : 0;
            trail.push_back(PitchSample{t, sung.midi + octave + 0.2 * std::sin(t * 9), 0.1});
        }
        const std::size_t now = p.noteAt(position);
        st.position = position;
        st.recentSamples = trail;
        st.targetNote = &p.notes[now];
        st.hitNote = &p.notes[now];
        st.hitLatch = true;
        st.livePitch = trail.back().midi;
        st.displayPitch = st.livePitch;
        st.smoothPitch = st.livePitch;
        st.liveSampleT = position;

        QPainter canvas(&image);
        canvas.setFont(font);
        painter.paintState(canvas, QSizeF(size), st);
        canvas.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0)
        state.counters["share_of_60Hz_frame"] = elapsed.count() / double(state.iterations()) * 60.0;
}

BENCHMARK(NoteFieldFrame)
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 4})
    ->ArgNames({"w", "h", "zoom"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
