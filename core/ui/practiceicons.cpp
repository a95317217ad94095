/*
 * Draws the practice glyphs as strokes and fills in the units of a 24-unit grid and wraps them in
 * icons. practiceIcon captures the glyph in a painter callback and hands it to glyphIcon with the
 * colour; drawGlyph then draws on whatever painter glyphIcon passes it. drawGlyph sets no pen,
 * scale or colour itself: strokes use the caller's pen and transform, and fills take their colour
 * from that pen, so a glyph's filled and stroked parts always share one ink.
 */
#include "practiceicons.h"

#include "core/ui/glyphicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <initializer_list>
#include <utility>

namespace kiv {

namespace {

// Rounded strokes 2 units wide on the 24-unit grid; play, pause and stop are filled, as players
// draw them.
void drawGlyph(QPainter& p, PracticeGlyph glyph) {
    // Read once before drawing, so every fillPath and fillRect below uses the colour the caller
    // set on the pen.
    const QColor ink = p.pen().color();
    auto line = [&p](double x1, double y1, double x2, double y2) {
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    };
    // Builds a polyline through the points in order: a moveTo to the first point, then a lineTo to
    // each of the rest. `closed` adds closeSubpath, so the stroke joins the last point back to the
    // first rather than leaving two open ends. The list must hold at least one point, because
    // begin() is dereferenced without a check.
    auto path = [](std::initializer_list<QPointF> points, bool closed) {
        QPainterPath shape;
        auto it = points.begin();
        shape.moveTo(*it);
        for (++it; it != points.end(); ++it)
            shape.lineTo(*it);
        if (closed)
            shape.closeSubpath();
        return shape;
    };
    // Shared by microphone and microphoneOff, which adds only a slash over it. The capsule is 6
    // wide with corner radius 3, so both of its ends are full semicircles.
    auto microphone = [&] {
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        QPainterPath cup;
        cup.moveTo(5.5, 11);
        // Both control points sit at y 19, so the lowest point of the cup at t = 0.5 is 11/8 +
        // 3·19/8 + 3·19/8 + 11/8 = 17. The stem starts just below that, at 17.5.
        cup.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
        p.drawPath(cup);
        line(12, 17.5, 12, 21);
        line(9, 21, 15, 21);
    };
    switch (glyph) {
    case PracticeGlyph::play:
        // Filled shapes get no stroke, so their edges lie exactly on these coordinates, while
        // stroked shapes spread half a pen width past theirs.
        p.fillPath(path({{7, 4.5}, {19.5, 12}, {7, 19.5}}, true), ink);
        break;
    case PracticeGlyph::pause:
        // Two bars 4 wide with a 3-unit gap between them (10.5 to 13.5), spanning 6.5 to 17.5,
        // which centres the pair on x 12.
        p.fillRect(QRectF(6.5, 5, 4, 14), ink);
        p.fillRect(QRectF(13.5, 5, 4, 14), ink);
        break;
    case PracticeGlyph::stop:
        p.fillRect(QRectF(6, 6, 12, 12), ink);
        break;
    case PracticeGlyph::download:
        // The shaft ends at 15, where the chevron's tip at 15.5 meets it. The tray below is left
        // open at the top.
        line(12, 3.5, 12, 15);
        p.drawPath(path({{7, 10.5}, {12, 15.5}, {17, 10.5}}, false));
        p.drawPath(path({{4.5, 16}, {4.5, 20}, {19.5, 20}, {19.5, 16}}, false));
        break;
    case PracticeGlyph::microphone:
        microphone();
        break;
    case PracticeGlyph::microphoneOff:
        microphone();
        line(4, 4, 20, 20);
        break;
    case PracticeGlyph::volume: {
        p.drawPath(path({{4, 9.5}, {8, 9.5}, {12.5, 5}, {12.5, 19}, {8, 14.5}, {4, 14.5}}, true));
        QPainterPath waves;
        waves.moveTo(15.5, 9);
        waves.cubicTo(17.5, 10.5, 17.5, 13.5, 15.5, 15);
        // moveTo starts a new subpath, so the inner and outer waves are not joined by a line.
        waves.moveTo(18, 6.5);
        waves.cubicTo(21.5, 9.5, 21.5, 14.5, 18, 17.5);
        p.drawPath(waves);
        break;
    }
    case PracticeGlyph::restore: {
        QPainterPath arc;
        // Qt measures angles from 3 o'clock, counter-clockwise. Starting at 150° puts the pen at
        // about (5.5, 8.25) on the circle of radius 7.5 around (12, 12). The −300° sweep runs
        // clockwise and leaves a 60° gap on the left, where the arrowhead's corner at (5.5, 9.3)
        // sits.
        arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 150);
        arc.arcTo(QRectF(4.5, 4.5, 15, 15), 150, -300);
        p.drawPath(arc);
        p.drawPath(path({{4.5, 5}, {5.5, 9.3}, {9.8, 8.3}}, false));
        p.drawPath(path({{12, 8.5}, {12, 12.5}, {14.5, 14}}, false));
        break;
    }
    case PracticeGlyph::help: {
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        QPainterPath hook;
        hook.moveTo(9.5, 9.8);
        hook.cubicTo(9.5, 6.5, 14.8, 6.5, 14.8, 9.6);
        hook.cubicTo(14.8, 11.8, 12, 11.8, 12, 14);
        p.drawPath(hook);
        // drawPoint makes a dot only as large as the pen's width and cap allow.
        p.drawPoint(QPointF(12, 17));
        break;
    }
    case PracticeGlyph::piano:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
        // Splits the 17-unit keyboard into four white keys of 4.25 each: 3.5 + 4.25 = 7.75, then
        // 12 and 16.25. Each black key below is centred on one of these separators.
        for (double x : {7.75, 12.0, 16.25})
            line(x, 12, x, 19);
        for (double x : {7.75, 12.0, 16.25})
            p.fillRect(QRectF(x - 1.2, 5, 2.4, 7), ink);
        break;
    case PracticeGlyph::refresh: {
        QPainterPath arc;
        // The arc starts at 30°, about (18.5, 8.25), and sweeps 300° counter-clockwise. That
        // leaves the gap on the right, where the arrowhead at (18.6, 8.4) closes it.
        arc.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 30);
        arc.arcTo(QRectF(4.5, 4.5, 15, 15), 30, 300);
        p.drawPath(arc);
        p.drawPath(path({{19.5, 4.5}, {18.6, 8.4}, {14.7, 7.5}}, false));
        break;
    }
    case PracticeGlyph::check:
        p.drawPath(path({{5, 12.5}, {10, 17.5}, {19, 7}}, false));
        break;
    case PracticeGlyph::warning:
        p.drawPath(path({{12, 3.5}, {21, 19.5}, {3, 19.5}}, true));
        line(12, 9.5, 12, 14);
        p.drawPoint(QPointF(12, 17));
        break;
    case PracticeGlyph::back:
        line(5, 12, 19.5, 12);
        p.drawPath(path({{11, 5.5}, {4.5, 12}, {11, 18.5}}, false));
        break;
    case PracticeGlyph::info:
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        line(12, 11, 12, 16.5);
        p.drawPoint(QPointF(12, 7.8));
        break;
    case PracticeGlyph::tune:
        // Three sliders with their knobs at different heights.
        for (const auto& [x, knob] : {std::pair{6.0, 15.0}, {12.0, 8.0}, {18.0, 13.0}}) {
            line(x, 4, x, knob - 2);
            line(x, knob + 2, x, 20);
            line(x - 2.5, knob, x + 2.5, knob);
        }
        break;
    case PracticeGlyph::lyrics:
        for (const auto& [y, end] : {std::pair{6.0, 20.0}, {10.0, 17.0}, {14.0, 20.0}, {18.0, 13.0}})
            line(4, y, end, y);
        break;
    case PracticeGlyph::swap:
        line(4, 8.5, 19, 8.5);
        p.drawPath(path({{15.5, 5}, {19, 8.5}, {15.5, 12}}, false));
        line(5, 15.5, 20, 15.5);
        p.drawPath(path({{8.5, 12}, {5, 15.5}, {8.5, 19}}, false));
        break;
    case PracticeGlyph::hourglass:
        line(6, 3.5, 18, 3.5);
        line(6, 20.5, 18, 20.5);
        p.drawPath(path({{7, 3.5}, {7, 7}, {12, 12}, {7, 17}, {7, 20.5}}, false));
        p.drawPath(path({{17, 3.5}, {17, 7}, {12, 12}, {17, 17}, {17, 20.5}}, false));
        break;
    case PracticeGlyph::fastForward:
        p.fillPath(path({{3.5, 6}, {11.5, 12}, {3.5, 18}}, true), ink);
        // The second triangle starts at 12, just past the first one's tip at 11.5, so the two do
        // not overlap.
        p.fillPath(path({{12, 6}, {20, 12}, {12, 18}}, true), ink);
        break;
    case PracticeGlyph::headphones: {
        QPainterPath band;
        band.moveTo(4.5, 15);
        band.cubicTo(4.5, 3, 19.5, 3, 19.5, 15);
        p.drawPath(band);
        p.drawRoundedRect(QRectF(3.5, 13.5, 4, 7), 1.5, 1.5);
        p.drawRoundedRect(QRectF(16.5, 13.5, 4, 7), 1.5, 1.5);
        break;
    }
    case PracticeGlyph::swipe:
        // A finger's trace with the arrows of a drag either way.
        p.drawEllipse(QPointF(12, 15), 3, 3);
        line(4, 8, 20, 8);
        p.drawPath(path({{7, 5}, {4, 8}, {7, 11}}, false));
        p.drawPath(path({{17, 5}, {20, 8}, {17, 11}}, false));
        break;
    case PracticeGlyph::musicLibrary:
        // A front square with an L-shaped back edge offset behind it, then a note head and stem
        // with a flag inside the square.
        p.drawRoundedRect(QRectF(7, 3.5, 13.5, 13.5), 2, 2);
        p.drawPath(path({{3.5, 7}, {3.5, 20.5}, {17, 20.5}}, false));
        p.drawEllipse(QPointF(12.5, 13), 2, 2);
        p.drawPath(path({{14.5, 13}, {14.5, 7}, {17, 7}}, false));
        break;
    case PracticeGlyph::unfold:
        p.drawPath(path({{8, 8}, {12, 4}, {16, 8}}, false));
        p.drawPath(path({{8, 16}, {12, 20}, {16, 16}}, false));
        line(12, 4.5, 12, 19.5);
        break;
    case PracticeGlyph::sync:
    // Two 140° arcs leave 40° gaps around 180° and 0°, where the two arrowheads sit. syncOff adds
    // the same slash that microphoneOff uses.
    case PracticeGlyph::syncOff: {
        QPainterPath arcs;
        arcs.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 20);
        arcs.arcTo(QRectF(4.5, 4.5, 15, 15), 20, 140);
        arcs.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 200);
        arcs.arcTo(QRectF(4.5, 4.5, 15, 15), 200, 140);
        p.drawPath(arcs);
        p.drawPath(path({{3.5, 8}, {5.2, 11.6}, {8.6, 9.8}}, false));
        p.drawPath(path({{20.5, 16}, {18.8, 12.4}, {15.4, 14.2}}, false));
        if (glyph == PracticeGlyph::syncOff)
            line(4, 4, 20, 20);
        break;
    }
    case PracticeGlyph::edit:
        p.drawPath(path({{5, 19}, {5.5, 15.5}, {15.5, 5.5}, {18.5, 8.5}, {8.5, 18.5}}, true));
        line(13.5, 7.5, 16.5, 10.5);
        break;
    case PracticeGlyph::replay: {
        QPainterPath arc;
        // This circle is centred at (12, 13), one unit lower than the others. The arc starts at
        // 100°, which is (12 + 7.5·cos 100°, 13 − 7.5·sin 100°) ≈ (10.7, 5.6), exactly the
        // arrowhead's corner. Sweeping 290° leaves the gap from 30° to 100°.
        arc.arcMoveTo(QRectF(4.5, 5.5, 15, 15), 100);
        arc.arcTo(QRectF(4.5, 5.5, 15, 15), 100, 290);
        p.drawPath(arc);
        p.drawPath(path({{13.5, 2.5}, {10.7, 5.6}, {13.8, 8.2}}, false));
        p.fillPath(path({{10.5, 10}, {15, 13}, {10.5, 16}}, true), ink);
        break;
    }
    case PracticeGlyph::playCircle:
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        p.fillPath(path({{10, 8.5}, {15.5, 12}, {10, 15.5}}, true), ink);
        break;
    case PracticeGlyph::close:
        line(6.5, 6.5, 17.5, 17.5);
        line(17.5, 6.5, 6.5, 17.5);
        break;
    }
}

} // namespace

// The glyph is captured by value, so the callback stays valid for as long as glyphIcon keeps it,
// after this function has returned.
QIcon practiceIcon(PracticeGlyph glyph, const QColor& color) {
    return glyphIcon([glyph](QPainter& painter) { drawGlyph(painter, glyph); }, color);
}

} // namespace kiv
