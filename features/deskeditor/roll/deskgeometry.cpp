/*
 * Converts grid pixels back into pitches, ticks and cells, and sizes the grid from its notes. Each
 * conversion checks for a non-finite result, which a zero or non-finite row height or cell width
 * can produce, and returns a fixed fallback instead of casting it.
 */
#include "deskgeometry.h"

#include "features/deskeditor/document/desknumbers.h"

#include <algorithm>
#include <cmath>

namespace kiv {

int DeskRollGeometry::midiAt(double y) const {
    // With rowH 16, y 20 gives row 1, which is MIDI 83. A negative y or one below the field is
    // clamped to the top or bottom row.
    const double row = std::floor(y / rowH);
    if (!std::isfinite(row))
        return kLowestDeskMidi;
    return static_cast<int>(
        std::clamp(kHighestDeskMidi - row, double(kLowestDeskMidi), double(kHighestDeskMidi)));
}

std::int64_t DeskRollGeometry::tickAt(double x) const {
    const double tick = std::round(x / cellW * kTicksPerCell);
    if (!std::isfinite(tick))
        return 0;
    // The clamp keeps the cast inside the range of std::int64_t for any huge x.
    return static_cast<std::int64_t>(std::clamp(tick, -9.0e15, 9.0e15));
}

std::int64_t DeskRollGeometry::cellAt(double x) const {
    const double cell = std::floor(x / cellW);
    // Any x left of the grid falls in cell 0.
    if (!std::isfinite(cell) || cell < 0)
        return 0;
    return static_cast<std::int64_t>(std::min(cell, 9.0e15));
}

int DeskRollGeometry::totalCells(const DeskNotes& notes) {
    std::int64_t lastEnd = 0;
    for (const auto& note : notes)
        lastEnd = std::max(lastEnd, desknumbers::saturatingAdd(note->startTick, note->durationTicks));
    // Ceiling of end / 120 + 16, in integers so that a hand-edited huge tick cannot overflow.
    const std::int64_t cells =
        lastEnd / kTicksPerCell + (lastEnd % kTicksPerCell > 0 ? 1 : 0) + kCellsAfterLastNote;
    return desknumbers::clampToInt(std::max<std::int64_t>(kMinCells, cells));
}

} // namespace kiv
