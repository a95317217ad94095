// The piano roll's painting on a 2000-note part with syllables, at 1280 x 720 and 2560 x 1440:
// what a frame costs as a share of a 60 Hz frame (16.7 ms; 1.0 is a whole frame).
//   - GridRedraw: the grid and notes drawn anew with the overlay, as after a scroll or an edit.
//   - PlayingFrame: one frame of playback in the real view: the playhead moves, its strips of the
//     field are repainted from the grid cache and the ruler is repainted.
//   - DragMoveFrame, DragResizeFrame: one frame of dragging a note in the editor screen, by its
//     middle or by its right edge: the pointer event moves the note or its end a cell, and what
//     that repaints is painted.
//   - DragMoveFrameWholeRedraw: a move with the whole grid drawn anew on every frame, what a drag
//     would cost if it rebuilt the roll; the ratio to DragMoveFrame is what the partial redraw
//     saves.
// All at the default zoom (24 px a cell) and zoomed out (6 px a cell, four times the notes).
#include "features/deskeditor/roll/desklabelcache.h"
#include "features/deskeditor/roll/deskpainters.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/roll/deskselection.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/tests/fakeplayback.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <memory>

namespace {

using namespace kiv;

constexpr int kNotes = 2000;
const char* const kSyllables[] = {"ла", "ми", "звёз", "ды", "све", "тят", "ночь", "ю", "го", "рят"};

// A sung line: a note every two cells, a sixteenth to a half note long, over two octaves.
DeskNotes twoThousandNotes() {
    DeskNotes notes;
    std::uint32_t seed = 2024;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % std::uint32_t(range));
    };
    for (int i = 0; i < kNotes; ++i) {
        auto note = std::make_shared<DeskNote>();
        note->midi = 55 + next(24);
        note->startTick = std::int64_t(i) * 2 * kTicksPerCell;
        note->durationTicks = kTicksPerCell * (1 + next(8));
        note->syllable = QString::fromUtf8(kSyllables[next(10)]);
        notes.append(note);
    }
    return notes;
}

struct Part {
    DeskNotes notes = twoThousandNotes();
    DeskSelection selection;
    DeskLabelCache labels = DeskLabelCache::noteLabels();
    DeskLabelCache rulerLabels = DeskLabelCache::rulerLabels();
    Part() {
        for (int i = 100; i < 110; ++i)
            selection.add(notes[i]);
    }
};

Part& part() {
    static Part shared;
    return shared;
}

// Seconds per iteration as a share of a 60 Hz frame, timed over the whole loop.
class FrameShare {
public:
    void report(benchmark::State& state) const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
        if (state.iterations() > 0)
            state.counters["share_of_60Hz_frame"] = elapsed.count() / double(state.iterations()) * 60.0;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

void GridRedraw(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const double cellW = double(state.range(2));
    Part& p = part();
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    const double scrollX = 200 * cellW; // well inside the song
    DeskGridPainter grid{&p.notes, &p.selection, cellW, 16, DeskScrollWindow{scrollX, double(width)},
                         0,        &p.labels};
    const DeskOverlayPainter overlay{cellW, [] { return 230.0; }, [] { return std::optional<QRectF>(); }};
    const QSizeF canvas(kNotes * 2 * cellW + 16 * cellW, 49 * 16);
    const FrameShare share;
    for (auto _ : state) {
        QPainter painter(&image);
        painter.translate(-scrollX, 0);
        grid.paint(painter, canvas);
        overlay.paint(painter, canvas);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    share.report(state);
}

void PlayingFrame(benchmark::State& state) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const double cellW = double(state.range(2));
    Part& p = part();
    double playhead = 200;
    DeskRollView view;
    DeskRollView::Content content;
    content.notes = &p.notes;
    content.selection = &p.selection;
    content.cellW = cellW;
    content.totalCells = kNotes * 2 + 16;
    content.playhead = [&playhead] { return playhead; };
    content.noteLabels = &p.labels;
    content.rulerLabels = &p.rulerLabels;
    view.setContent(content);
    view.resize(width, height);
    view.show();
    view.jumpToX(190 * cellW);
    QCoreApplication::processEvents();
    const int gridPaints = view.gridPaints();
    const FrameShare share;
    for (auto _ : state) {
        // A frame's worth of playback at 120 bpm: 1/60 s is 0.13 cells.
        playhead += 0.13;
        if (playhead > 200 + width / cellW / 2)
            playhead = 200;
        view.overlayChanged();
        QCoreApplication::sendPostedEvents();
    }
    if (view.gridPaints() != gridPaints)
        state.SkipWithError("a playing frame drew the grid anew");
    share.report(state);
}

void sendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button,
               Qt::MouseButtons buttons) {
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

enum class Grip { middle, rightEdge };
enum class Redraw { changedNotes, wholeGrid };

// A note of the 2000 is taken by its middle or its right edge and dragged a cell on and back,
// frame by frame.
void dragFrames(benchmark::State& state, Grip grip, Redraw redraw) {
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const double cellW = double(state.range(2));
    auto project = std::make_shared<DeskProject>();
    project->notes = twoThousandNotes();
    DeskEnvironment environment;
    // The drag asks nothing of the engine; the screen tests' fake plays nothing.
    environment.makePlayback = [] { return std::make_shared<testing::FakePlayback>(); };
    DeskEditorScreen screen(project, environment);
    screen.resize(width, height);
    screen.show();
    screen.state().cellW = cellW;
    screen.rebuild();
    QCoreApplication::processEvents();
    DeskRollView* roll = screen.widgets().roll;
    QWidget* field = roll->viewport();

    // Four cells or longer, well inside the song: a press in its middle is a move at any zoom,
    // one a pixel inside its end an edge drag.
    std::shared_ptr<DeskNote> dragged;
    for (int i = 400; !dragged && i < kNotes; ++i)
        if (project->notes[i]->durationTicks >= 4 * kTicksPerCell)
            dragged = project->notes[i];
    const double noteX = double(dragged->startTick) / kTicksPerCell * cellW;
    roll->jumpToX(noteX - 300);
    QCoreApplication::processEvents();
    const double endX = double(dragged->startTick + dragged->durationTicks) / kTicksPerCell * cellW;
    const double gripX = grip == Grip::middle ? noteX + 2 * cellW : endX - 1;
    const QPointF grabbed(gripX - roll->scrollX(), (kHighestDeskMidi - double(dragged->midi) + 0.5) * 16 -
                                                       roll->pitchScroll()->value());
    sendMouse(field, QEvent::MouseButtonPress, grabbed, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::processEvents();
    const DeskGesture& gesture = screen.state().gesture;
    if (grip == Grip::middle ? !std::holds_alternative<DeskMove>(gesture)
                             : !std::holds_alternative<DeskEdgeDrag>(gesture)) {
        state.SkipWithError("the press began another gesture");
        return;
    }

    const int gridPaints = roll->gridPaints();
    bool on = true;
    const FrameShare share;
    for (auto _ : state) {
        sendMouse(field, QEvent::MouseMove, grabbed + QPointF(on ? cellW : 0, 0), Qt::NoButton,
                  Qt::LeftButton);
        on = !on;
        if (redraw == Redraw::wholeGrid)
            screen.rebuild();
        QCoreApplication::sendPostedEvents();
    }
    const int wholePaints = roll->gridPaints() - gridPaints;
    if (redraw == Redraw::changedNotes && wholePaints != 0)
        state.SkipWithError("a drag frame drew the whole grid anew");
    if (redraw == Redraw::wholeGrid && wholePaints != int(state.iterations()))
        state.SkipWithError("a frame was not painted");
    share.report(state);
    sendMouse(field, QEvent::MouseButtonRelease, grabbed, Qt::LeftButton, Qt::NoButton);
}

void DragMoveFrame(benchmark::State& state) {
    dragFrames(state, Grip::middle, Redraw::changedNotes);
}
void DragResizeFrame(benchmark::State& state) {
    dragFrames(state, Grip::rightEdge, Redraw::changedNotes);
}
void DragMoveFrameWholeRedraw(benchmark::State& state) {
    dragFrames(state, Grip::middle, Redraw::wholeGrid);
}

void sizes(benchmark::internal::Benchmark* bench) {
    for (const int cellW : {24, 6}) {
        bench->Args({1280, 720, cellW});
        bench->Args({2560, 1440, cellW});
    }
    bench->ArgNames({"w", "h", "cellW"})->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(GridRedraw)->Apply(sizes);
BENCHMARK(PlayingFrame)->Apply(sizes);
BENCHMARK(DragMoveFrame)->Apply(sizes);
BENCHMARK(DragResizeFrame)->Apply(sizes);
BENCHMARK(DragMoveFrameWholeRedraw)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform warns at every top-level window it shows, and the drag benchmarks
    // show one per run; the warning says nothing about the figures.
    static const QtMessageHandler defaultHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (!message.contains(QLatin1String("does not support propagateSizeHints")))
            defaultHandler(type, context, message);
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
