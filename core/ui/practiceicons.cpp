#include "practiceicons.h"

#include "core/ui/glyphicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <initializer_list>

namespace kiv {

namespace {

// Rounded strokes 2 units wide on the 24-unit grid; play, pause and stop are filled, as players
// draw them.
void drawGlyph(QPainter& p, PracticeGlyph glyph) {
    const QColor ink = p.pen().color();
    auto line = [&p](double x1, double y1, double x2, double y2) {
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    };
    auto path = [](std::initializer_list<QPointF> points, bool closed) {
        QPainterPath shape;
        auto it = points.begin();
        shape.moveTo(*it);
        for (++it; it != points.end(); ++it) shape.lineTo(*it);
        if (closed) shape.closeSubpath();
        return shape;
    };
    auto microphone = [&] {
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        QPainterPath cup;
        cup.moveTo(5.5, 11);
        cup.cubicTo(5.5, 19, 18.5, 19, 18.5, 11);
        p.drawPath(cup);
        line(12, 17.5, 12, 21);
        line(9, 21, 15, 21);
    };
    switch (glyph) {
    case PracticeGlyph::play:
        p.fillPath(path({{7, 4.5}, {19.5, 12}, {7, 19.5}}, true), ink);
        break;
    case PracticeGlyph::pause:
        p.fillRect(QRectF(6.5, 5, 4, 14), ink);
        p.fillRect(QRectF(13.5, 5, 4, 14), ink);
        break;
    case PracticeGlyph::stop:
        p.fillRect(QRectF(6, 6, 12, 12), ink);
        break;
    case PracticeGlyph::download:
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
        waves.moveTo(18, 6.5);
        waves.cubicTo(21.5, 9.5, 21.5, 14.5, 18, 17.5);
        p.drawPath(waves);
        break;
    }
    case PracticeGlyph::restore: {
        QPainterPath arc;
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
        p.drawPoint(QPointF(12, 17));
        break;
    }
    case PracticeGlyph::piano:
        p.drawRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
        for (double x : {7.75, 12.0, 16.25}) line(x, 12, x, 19);
        for (double x : {7.75, 12.0, 16.25}) p.fillRect(QRectF(x - 1.2, 5, 2.4, 7), ink);
        break;
    case PracticeGlyph::refresh: {
        QPainterPath arc;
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
    }
}

} // namespace

QIcon practiceIcon(PracticeGlyph glyph, const QColor& color) {
    return glyphIcon([glyph](QPainter& painter) { drawGlyph(painter, glyph); }, color);
}

} // namespace kiv
