#pragma once

#include "core/ui/theme.h"
#include "features/deskeditor/document/deskproject.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QPainter;

// The painters of the piano roll. Each is a short-lived value built from the editor's state and
// drawn into a QPainter at the given canvas size; they own nothing but their values, except the
// label caches, which the editor owns and hands in. Geometry: rows of semitones from MIDI 84 at
// the top (top edge (84 - m) x rowH) to 36, cells of 120 ticks, cellW px wide. Rows and keys are
// shaded and named by the sounding pitch (stored pitch + transpose); notes sit on the row of their
// stored pitch. UI thread only (they lay out text).
namespace kiv {

class DeskLabelCache;
class DeskSelection;

// The key column at the left of the grid: a band per row and the names of the white keys.
struct DeskKeysPainter {
    double rowH = 16;
    int transpose = 0;

    void paint(QPainter& painter, QSizeF size) const;
    // Only a new row height or transposition changes what it draws.
    bool shouldRepaint(const DeskKeysPainter& previous) const;
};

// The part of the grid's time axis that a scroller shows: its offset and its viewport's width.
struct DeskScrollWindow {
    double offset = 0;
    double viewportWidth = 0;
};

// Row bands, grid lines, and the notes with their syllables. Draws in grid coordinates.
struct DeskGridPainter {
    const DeskNotes* notes = nullptr; // the project's own list, in its order
    const DeskSelection* selection = nullptr;
    double cellW = 24;
    double rowH = 16;
    std::optional<DeskScrollWindow> scroll; // none: the scroller is not attached yet
    int transpose = 0;
    DeskLabelCache* labels = nullptr;

    // The horizontal stretch worth drawing: what the scroller shows widened by 24 px on each
    // side, or the whole width while the scroller is not attached.
    std::pair<double, double> visibleX(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const DeskGridPainter&) const { return true; }
    // What `note` covers when painted: its body with the outline's antialiased edge, and its
    // syllable, which may wrap beyond the row. An edit that changes only some notes repaints
    // just these areas of them as they were and as they are.
    QRectF noteBounds(const DeskNote& note) const;

private:
    void drawBackground(QPainter& painter, double left, double right, double height, double width) const;
};

// The rubber band and the playhead line over the grid, in grid coordinates.
struct DeskOverlayPainter {
    double cellW = 24;
    std::function<double()> playhead;            // cells
    std::function<std::optional<QRectF>()> band; // none: no band is being drawn

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const DeskOverlayPainter&) const { return true; }
};

// The bar ruler above the grid. It does not scroll: it draws in its own coordinates, shifted by
// the grid's horizontal offset.
struct DeskRulerPainter {
    double cellW = 24;
    std::function<double()> scrollX;  // px
    std::function<double()> playhead; // cells
    DeskLabelCache* labels = nullptr;

    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const DeskRulerPainter&) const { return true; }
};

// The colours of the roll that carry a meaning, and the roll's surfaces.
namespace DeskRollColors {
inline constexpr unsigned kSelectedNote = MeaningRgb::amber;
inline constexpr unsigned kNote = MeaningRgb::noteBlue;
inline constexpr unsigned kPlayhead = MeaningRgb::green;
inline constexpr unsigned kBandFill = 0x225C9BFF;
inline constexpr unsigned kBandOutline = 0xAA5C9BFF;
inline constexpr unsigned kBlackRow = 0xFF11151E;
inline constexpr unsigned kWhiteRow = 0xFF161C28;
inline constexpr unsigned kRulerBackground = 0xFF171C27;
} // namespace DeskRollColors

} // namespace kiv
