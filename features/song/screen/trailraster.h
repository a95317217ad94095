#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <array>
#include <vector>

class QPainter;

namespace kiv {

// The sung trail as a line: segments collected for one frame, then drawn as one layer. The
// toolkit's stroker spends most of a frame on a line that crosses many rows (it hands the long
// fills to other threads); this draws the same round-capped, round-joined 3 px line at the cost
// of the pixels it covers. UI thread only.
class TrailRaster {
public:
    TrailRaster();
    // Starts a frame; nothing is drawn outside `area` (and the line's half width around it).
    void begin(const QRectF& area);
    // A segment of the line; `from` == `to` is a dot, as a round-capped line of no length is.
    void segment(const QPointF& from, const QPointF& to);
    // Draws the line in `color` (its alpha included) at `ratio` device pixels a pixel, and forgets
    // the segments.
    void drawOnto(QPainter& painter, const QColor& color, double ratio = 1);

private:
    struct Segment {
        QPointF from, to;
    };
    QRectF m_area;
    std::vector<Segment> m_segments;
    QImage m_layer;             // transparent between frames
    std::vector<int> m_rowFrom; // the stretch of each row drawn this frame
    std::vector<int> m_rowTo;
    std::array<unsigned int, 256> m_shades{}; // the colour premultiplied by each alpha
    unsigned int m_shadesOf = 0;
};

} // namespace kiv
