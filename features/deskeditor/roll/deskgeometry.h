#pragma once

#include "features/deskeditor/document/deskproject.h"

#include <QPointF>

#include <cstdint>

namespace kiv {

// The piano roll's coordinates. Grid coordinates are those of the note field's content: x grows
// to the right from tick 0, y downwards from the row of MIDI 84; a view coordinate is a grid
// coordinate less the scroll offsets. Rows are semitones from MIDI 84 at the top to 36 at the
// bottom, `rowH` px each; columns are grid cells of 120 ticks (a sixteenth), `cellW` px each.
// A plain value, recomputed from the screen's state and the view whenever it is needed.
struct DeskRollGeometry {
    static constexpr int kRows = kHighestDeskMidi - kLowestDeskMidi + 1; // 49
    static constexpr double kDefaultCellW = 24;
    static constexpr double kMinCellW = 6;
    static constexpr double kMaxCellW = 80;
    static constexpr double kDefaultRowH = 16;
    static constexpr double kMinRowH = 8;
    static constexpr double kMaxRowH = 44;
    // A grid never ends sooner than 128 cells (8 bars), and runs 16 cells past the last note.
    static constexpr int kMinCells = 128;
    static constexpr int kCellsAfterLastNote = 16;
    static constexpr int kCellsPerBeat = 4;
    static constexpr int kCellsPerBar = 16;

    double cellW = kDefaultCellW;
    double rowH = kDefaultRowH;
    double scrollX = 0; // px of grid hidden left of the view
    double scrollY = 0;

    double xOfTick(std::int64_t tick) const { return static_cast<double>(tick) / kTicksPerCell * cellW; }
    double xOfCell(double cell) const { return cell * cellW; }
    double rowTop(std::int64_t midi) const { return static_cast<double>(kHighestDeskMidi - midi) * rowH; }
    double fieldHeight() const { return kRows * rowH; }

    // The row's pitch under y, clamped to the rows.
    int midiAt(double y) const;
    // The tick under x, to the nearest whole tick (halves away from zero).
    std::int64_t tickAt(double x) const;
    // The cell that x lies in, never below 0.
    std::int64_t cellAt(double x) const;

    QPointF viewToGrid(QPointF view) const { return view + QPointF(scrollX, scrollY); }
    QPointF gridToView(QPointF grid) const { return grid - QPointF(scrollX, scrollY); }

    // Cells of the whole grid for these notes: the larger of 128 and the latest note end in
    // cells (rounded up) + 16.
    static int totalCells(const DeskNotes& notes);
};

} // namespace kiv
