/*
 * Draws the editor's icons as vector shapes on a 24-unit grid. drawGlyph switches on the DeskGlyph
 * and issues QPainter lines, paths, ellipses, arcs and fills, using local lambdas for shapes
 * shared by several glyphs. Solid parts are filled with the painter's current pen colour, so
 * strokes and fills always share one colour. deskIcon wraps the drawing in a closure and hands it,
 * with the colour, to glyphIcon to make the QIcon. DeskIconButton copies its tooltip into its
 * accessible name whenever the tooltip changes.
 */
#include "deskicons.h"

#include "core/ui/glyphicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kiv {

namespace {

// Rounded strokes 2 units wide on the 24-unit grid, like the outlined icon sets of desktop apps.
void drawGlyph(QPainter& p, DeskGlyph glyph) {
    // Draws a straight segment from (x1, y1) to (x2, y2) in grid units.
    auto line = [&p](double x1, double y1, double x2, double y2) {
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    };
    // Joins the points in order with straight segments; when closed is true, a final segment runs
    // back to the first point. The first point is read without a check, and every call below
    // passes at least three points.
    auto poly = [&p](std::initializer_list<QPointF> points, bool closed) {
        QPainterPath path;
        auto it = points.begin();
        path.moveTo(*it);
        for (++it; it != points.end(); ++it)
            path.lineTo(*it);
        if (closed)
            path.closeSubpath();
        p.drawPath(path);
    };
    // Always closes the outline and fills it with the pen's colour, drawing no outline stroke.
    // Used for the solid play and to-start triangles.
    auto fillPoly = [&p](std::initializer_list<QPointF> points) {
        QPainterPath path;
        auto it = points.begin();
        path.moveTo(*it);
        for (++it; it != points.end(); ++it)
            path.lineTo(*it);
        path.closeSubpath();
        p.fillPath(path, p.pen().color());
    };
    auto folder = [&] { poly({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}}, true); };
    // A circle of radius 6 around (10, 10) with a handle to the lower-right corner. The handle
    // starts at 14.5, just outside the rim at 10 + 6/√2 ≈ 14.24. Used by all three zoom glyphs.
    auto magnifier = [&] {
        p.drawEllipse(QPointF(10, 10), 6, 6);
        line(14.5, 14.5, 20, 20);
    };
    // The disk outline with its top-right corner cut, a shutter at the top and a label area at the
    // bottom. Used by both save and saveAs.
    auto floppy = [&] {
        poly({{4, 4}, {17, 4}, {20, 7}, {20, 20}, {4, 20}}, true);
        p.drawRect(QRectF(8, 4, 7, 5));
        p.drawRect(QRectF(7, 13, 10, 7));
    };
    // s mirrors the arrow around x = 12. With back true (s = 1), the shaft starts at x 6, runs
    // right to 15 at y 9, bends out to x 21 and returns to 15 at y 19, then ends at 9; the head
    // (9,5)-(5,9)-(9,13) points left. With back false (s = −1), every x is reflected, so the head
    // points right at x 19.
    auto curvedArrow = [&](bool back) {
        QPainterPath path;
        const double s = back ? 1 : -1;
        path.moveTo(12 - s * 6, 9);
        path.lineTo(12 + s * 3, 9);
        path.cubicTo(12 + s * 9, 9, 12 + s * 9, 19, 12 + s * 3, 19);
        path.lineTo(12 - s * 3, 19);
        p.drawPath(path);
        poly({{12 - s * 3, 5}, {12 - s * 7, 9}, {12 - s * 3, 13}}, false);
    };
    // The shackle is two legs joined by a half-circle of radius 4 around (12, 7.5). For the open
    // lock, the right leg stops short at y 8 and the whole shackle shifts 5 units right, so one
    // leg stands over the body's right edge. The point at (12, 16) is the keyhole.
    auto lock = [&](bool closed) {
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        QPainterPath shackle;
        shackle.moveTo(8, 11);
        shackle.lineTo(8, 7.5);
        // The sweep runs from the 9 o'clock point, clockwise through the top, to the 3 o'clock
        // point, forming the arch.
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        shackle.lineTo(16, closed ? 11 : 8);
        if (!closed)
            shackle.translate(5, 0);
        p.drawPath(shackle);
        p.drawPoint(QPointF(12, 16));
    };
    // The speaker's box and cone, shared by the speaker and speakerMuted glyphs.
    auto speakerBody = [&] { poly({{3, 9}, {7, 9}, {12, 5}, {12, 19}, {7, 15}, {3, 15}}, true); };
    // With out true, the chevrons' tips sit at x 3 and 21 and point away from the centre line
    // (longer). With out false, the tips sit at x 10 and 14 and point towards it (shorter). The
    // right chevron is the left one mirrored about x = 12.
    auto lengthArrows = [&](bool out) {
        line(12, 4, 12, 20);
        const double tip = out ? 3 : 10, back = out ? 7 : 6;
        poly({{back, 8}, {tip, 12}, {back, 16}}, false);
        poly({{24 - back, 8}, {24 - tip, 12}, {24 - back, 16}}, false);
    };
    // Every DeskGlyph enumerator has a case; a glyph without one would draw nothing, since there
    // is no default.
    switch (glyph) {
    case DeskGlyph::plus:
        line(12, 5, 12, 19);
        line(5, 12, 19, 12);
        break;
    case DeskGlyph::folder:
        folder();
        break;
    case DeskGlyph::folderOpen:
        // First the back of the folder as an open outline, then the tilted front flap as a closed
        // shape over it.
        poly({{3, 19}, {3, 6}, {9, 6}, {11, 8}, {19, 8}, {19, 11}}, false);
        poly({{3, 19}, {6, 11}, {22, 11}, {19, 19}}, true);
        break;
    case DeskGlyph::save:
        floppy();
        break;
    case DeskGlyph::saveAs:
        floppy();
        // A small plus at the right edge, overlapping the disk's outline, sets saveAs apart from
        // save.
        line(19, 14, 23, 14);
        line(21, 12, 21, 16);
        break;
    case DeskGlyph::phone:
        p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 2, 2);
        line(11, 18, 13, 18);
        break;
    case DeskGlyph::microphone:
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        // Arc angles are in sixteenths of a degree. Starting at 180° and sweeping +180°
        // counter-clockwise draws the lower half, the cradle under the capsule.
        p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16);
        line(12, 17, 12, 21);
        line(9, 21, 15, 21);
        break;
    case DeskGlyph::exit:
        poly({{13, 4}, {5, 4}, {5, 20}, {13, 20}}, false);
        line(10, 12, 21, 12);
        poly({{17, 8}, {21, 12}, {17, 16}}, false);
        break;
    case DeskGlyph::undo:
        curvedArrow(true);
        break;
    case DeskGlyph::redo:
        curvedArrow(false);
        break;
    case DeskGlyph::selectAll: {
        // The copied pen keeps its width, colour and caps and only gains dashes. The painter keeps
        // the dashed pen, but nothing else is drawn in this call.
        QPen dashed = p.pen();
        dashed.setDashPattern({1.5, 1.5});
        p.setPen(dashed);
        p.drawRect(QRectF(4, 4, 16, 16));
        break;
    }
    case DeskGlyph::copy:
        p.drawRoundedRect(QRectF(8, 8, 12, 12), 1.5, 1.5);
        poly({{5, 15}, {4, 15}, {4, 4}, {15, 4}, {15, 5}}, false);
        break;
    case DeskGlyph::paste:
        p.drawRoundedRect(QRectF(5, 5, 14, 16), 1.5, 1.5);
        p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
        break;
    case DeskGlyph::trash:
        line(4, 6, 20, 6);
        poly({{9, 6}, {9, 3.5}, {15, 3.5}, {15, 6}}, false);
        poly({{6, 6}, {7, 21}, {17, 21}, {18, 6}}, false);
        line(10, 10, 10, 17);
        line(14, 10, 14, 17);
        break;
    case DeskGlyph::arrowUp:
        line(12, 20, 12, 5);
        poly({{6, 11}, {12, 5}, {18, 11}}, false);
        break;
    case DeskGlyph::arrowDown:
        line(12, 4, 12, 19);
        poly({{6, 13}, {12, 19}, {18, 13}}, false);
        break;
    case DeskGlyph::waveform:
        line(4, 10, 4, 14);
        line(8, 6, 8, 18);
        line(12, 3, 12, 21);
        line(16, 7, 16, 17);
        line(20, 10, 20, 14);
        break;
    case DeskGlyph::pencil:
        poly({{4, 20}, {5, 15}, {16, 4}, {20, 8}, {9, 19}}, true);
        line(13.5, 6.5, 17.5, 10.5);
        break;
    case DeskGlyph::lyrics:
        line(4, 6, 20, 6);
        line(4, 11, 20, 11);
        line(4, 16, 13, 16);
        p.drawEllipse(QPointF(17, 18), 2, 2);
        line(19, 18, 19, 12);
        break;
    case DeskGlyph::piano:
        p.drawRoundedRect(QRectF(3, 5, 18, 15), 1.5, 1.5);
        line(9, 12, 9, 20);
        line(15, 12, 15, 20);
        // The black keys are solid bars across the top; the white-key dividers at x 9 and 15 start
        // below them at y 12.
        p.fillRect(QRectF(7.5, 5, 3, 7), p.pen().color());
        p.fillRect(QRectF(13.5, 5, 3, 7), p.pen().color());
        break;
    case DeskGlyph::audioFile:
        p.drawEllipse(QPointF(8, 17), 3, 3);
        poly({{11, 17}, {11, 4}, {18, 6}, {18, 9}, {11, 7}}, false);
        line(16, 16, 22, 16);
        line(19, 13, 19, 19);
        break;
    case DeskGlyph::zoomIn:
        magnifier();
        line(7, 10, 13, 10);
        line(10, 7, 10, 13);
        break;
    case DeskGlyph::zoomOut:
        magnifier();
        line(7, 10, 13, 10);
        break;
    case DeskGlyph::zoomReset:
        magnifier();
        line(7.5, 8.5, 12.5, 8.5);
        line(7.5, 11.5, 12.5, 11.5);
        break;
    case DeskGlyph::info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        line(12, 11, 12, 17);
        // With the rounded pen, a single point is drawn as the dot over the i.
        p.drawPoint(QPointF(12, 7.5));
        break;
    case DeskGlyph::play:
        fillPoly({{7, 4.5}, {19, 12}, {7, 19.5}});
        break;
    case DeskGlyph::pause:
        p.fillRect(QRectF(6, 5, 4, 14), p.pen().color());
        p.fillRect(QRectF(14, 5, 4, 14), p.pen().color());
        break;
    case DeskGlyph::toStart:
        p.fillRect(QRectF(5, 5, 2.5, 14), p.pen().color());
        fillPoly({{19, 5}, {19, 19}, {8.5, 12}});
        break;
    case DeskGlyph::lockClosed:
        lock(true);
        break;
    case DeskGlyph::lockOpen:
        lock(false);
        break;
    case DeskGlyph::speaker:
        speakerBody();
        // Both arcs span −60° to +60° around the 3 o'clock point. They are sound waves at two
        // distances to the right of the cone.
        p.drawArc(QRectF(11, 8, 6, 8), -60 * 16, 120 * 16);
        p.drawArc(QRectF(11, 5, 10, 14), -60 * 16, 120 * 16);
        break;
    case DeskGlyph::speakerMuted:
        speakerBody();
        line(15, 9, 21, 15);
        line(21, 9, 15, 15);
        break;
    case DeskGlyph::exportFile:
        line(12, 3, 12, 15);
        poly({{7, 10}, {12, 15}, {17, 10}}, false);
        poly({{4, 15}, {4, 20}, {20, 20}, {20, 15}}, false);
        break;
    case DeskGlyph::close:
        line(6, 6, 18, 18);
        line(18, 6, 6, 18);
        break;
    case DeskGlyph::check:
        poly({{5, 12.5}, {10, 17.5}, {19, 7}}, false);
        break;
    case DeskGlyph::expandMore:
        poly({{6, 9}, {12, 15}, {18, 9}}, false);
        break;
    case DeskGlyph::expandLess:
        poly({{6, 15}, {12, 9}, {18, 15}}, false);
        break;
    case DeskGlyph::shorter:
        lengthArrows(false);
        break;
    case DeskGlyph::longer:
        lengthArrows(true);
        break;
    case DeskGlyph::target:
        p.drawEllipse(QPointF(12, 12), 7, 7);
        line(12, 2, 12, 6);
        line(12, 18, 12, 22);
        line(2, 12, 6, 12);
        line(18, 12, 22, 12);
        p.drawPoint(QPointF(12, 12));
        break;
    }
}

} // namespace

// glyph is captured by value, so the closure does not depend on the caller's variable after this
// returns.
QIcon deskIcon(DeskGlyph glyph, const QColor& color) {
    return glyphIcon([glyph](QPainter& painter) { drawGlyph(painter, glyph); }, color);
}

bool DeskIconButton::event(QEvent* event) {
    // Runs on every ToolTipChange, so the screen reader always hears the current action, such as
    // play or pause. The event still goes on to the base class for normal handling.
    if (event->type() == QEvent::ToolTipChange)
        setAccessibleName(toolTip());
    return QToolButton::event(event);
}

} // namespace kiv
