#pragma once

#include <QSizeF>

namespace kiv {

struct NoteFieldState;

// Where the note field draws things: chart seconds (notes) and run seconds (samples, markers) to
// x, with the playhead fixed at 0.28 of the width and 140 px a second; pitches to y, rows
// filling 84 % of the height at zoom 1 around the middle of the song's range, shifted by the
// pan. A value for one frame. Any thread.
struct NoteFieldGeometry {
    static constexpr int pxPerSec = 140;
    static constexpr double playheadFrac = 0.28;

    double W = 0, H = 0;                   // the field's size
    double x0 = 0;                         // the playhead
    double s = 1;                          // the speed, 1 when not above 0
    double position = 0;                   // run seconds at the playhead
    double tc = 0;                         // chart seconds at the playhead
    double windowStart = 0, windowEnd = 0; // of the chart, in chart seconds
    double lo = 0, hi = 0, centre = 0;     // the lowest and highest row, and their middle
    double r = 0;                          // row height
    double p = 0;                          // pan, clamped to maxPanPx
    double h = 0;                          // capsule half height: a capsule fills 72 % of its row
    bool keyColumn = false;                // rows of 8 px and more have the key column
    double e = 2;                          // the label margin: 32 beside the key column

    NoteFieldGeometry() = default;
    NoteFieldGeometry(const QSizeF& size, const NoteFieldState& state);

    // The x of a chart time, of a run time, and the y of a pitch (fractional allowed).
    double noteX(double t) const { return (t - tc) * pxPerSec + x0; }
    double runX(double t) const { return (t - position) * pxPerSec + x0; }
    double y(double m) const { return H / 2 - (m - centre) * r + p; }

    // The vertical pan limit: zoom x 0.42 x height - height / 2 when above 0, else 0.
    static double maxPanPx(double height, double zoom);
};

} // namespace kiv
