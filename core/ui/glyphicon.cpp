/*
 * Wraps a caller's drawing function in a QIconEngine so that one vector glyph gives an icon at any
 * size. glyphIcon hands the function and colour to a GlyphEngine. Each pixmap request renders
 * through paint onto a transparent canvas, and clone copies both so that every copy of the QIcon
 * draws the same glyph.
 */
#include "glyphicon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

namespace kiv {

namespace {

class GlyphEngine : public QIconEngine {
public:
    GlyphEngine(std::function<void(QPainter&)> draw, QColor color)
        : m_draw(std::move(draw)), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.38f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // Maps the 24-unit grid onto the rect: a 48 × 48 rect gives a factor of 2, so the 2-unit
        // pen draws 4 px wide.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        painter->setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        m_draw(*painter);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The pixmap holds size × scale device pixels while paint works in logical units; 24 × 24
        // at scale 2 gives 48 × 48 pixels.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new GlyphEngine(m_draw, m_color); }

private:
    std::function<void(QPainter&)> m_draw;
    QColor m_color;
};

} // namespace

QIcon glyphIcon(std::function<void(QPainter&)> draw, const QColor& color) {
    return QIcon(new GlyphEngine(std::move(draw), color));
}

} // namespace kiv
