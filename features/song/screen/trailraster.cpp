#include "trailraster.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

TrailRaster::TrailRaster() = default;

void TrailRaster::begin(const QRectF& area) {
    m_area = area;
    m_segments.clear();
}

void TrailRaster::segment(const QPointF& from, const QPointF& to) {
    m_segments.push_back({from, to});
}

void TrailRaster::drawOnto(QPainter& painter, const QColor& color, double ratio) {
    // The line is the union of round-capped segments 3 px wide: the stroke of the path with
    // round caps and joins. Each pixel takes the largest coverage any segment gives it, so a join
    // is covered once and the colour's own alpha is not laid on twice where segments meet. The
    // layer keeps only the rows' touched stretches, and clears them again after the blit. All of
    // it in device pixels.
    if (ratio != 1) {
        for (Segment& s : m_segments) {
            s.from *= ratio;
            s.to *= ratio;
        }
    }
    const double kHalf = 1.5 * ratio;
    const double kReach = kHalf + 1;
    const QRectF device(m_area.topLeft() * ratio, m_area.size() * ratio);
    const QRect area = device.adjusted(-kReach, 0, kReach, 0).toAlignedRect();
    QRectF reach;
    for (const Segment& s : m_segments)
        reach |= QRectF(s.from, s.to).normalized().adjusted(-kReach, -kReach, kReach, kReach);
    const QRect bounds = reach.toAlignedRect() & area;
    if (bounds.isEmpty()) {
        m_segments.clear();
        return;
    }
    if (m_layer.width() < bounds.width() || m_layer.height() < bounds.height()) {
        m_layer = QImage(std::max(m_layer.width(), bounds.width()),
                         std::max(m_layer.height(), bounds.height()), QImage::Format_ARGB32_Premultiplied);
        m_layer.fill(Qt::transparent);
    }
    m_rowFrom.assign(std::size_t(bounds.height()), std::numeric_limits<int>::max());
    m_rowTo.assign(std::size_t(bounds.height()), -1);
    const double alpha = color.alphaF();
    // The premultiplied colour at every whole alpha, so that a pixel is one look-up.
    if (m_shadesOf != color.rgba()) {
        m_shadesOf = color.rgba();
        for (int a = 0; a < 256; ++a)
            m_shades[std::size_t(a)] =
                qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
    }
    for (const Segment& s : m_segments) {
        const QRect box =
            QRectF(s.from, s.to).normalized().adjusted(-kReach, -kReach, kReach, kReach).toAlignedRect() &
            bounds;
        const double dx = s.to.x() - s.from.x();
        const double dy = s.to.y() - s.from.y();
        const double length2 = dx * dx + dy * dy;
        // Along a steep segment each row needs only the few pixels around the line's crossing.
        const double rowReach = std::abs(dy) > 1e-9 ? kReach * std::hypot(dx, dy) / std::abs(dy) + 1 : 1e9;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const std::size_t row = std::size_t(y - bounds.top());
            auto* out = reinterpret_cast<QRgb*>(m_layer.scanLine(int(row)));
            const double py = y + 0.5;
            int left = box.left();
            int right = box.right();
            if (rowReach < box.width()) {
                const double along = std::clamp((py - s.from.y()) / dy, 0.0, 1.0);
                const double cross = s.from.x() + along * dx;
                left = std::max(left, int(std::floor(cross - rowReach)));
                right = std::min(right, int(std::ceil(cross + rowReach)));
            }
            for (int x = left; x <= right; ++x) {
                const double px = x + 0.5;
                double t = length2 > 0 ? ((px - s.from.x()) * dx + (py - s.from.y()) * dy) / length2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = px - (s.from.x() + t * dx);
                const double ey = py - (s.from.y() + t * dy);
                const double d2 = ex * ex + ey * ey;
                if (d2 >= (kHalf + 0.5) * (kHalf + 0.5))
                    continue;
                // A pixel's coverage falls from 1 to 0 over the pixel around the line's edge.
                const double cover = std::min(1.0, kHalf + 0.5 - std::sqrt(d2));
                const int a = int(cover * alpha * 255 + 0.5);
                QRgb& pixel = out[x - bounds.left()];
                if (a > int(qAlpha(pixel)))
                    pixel = m_shades[std::size_t(a)];
                m_rowFrom[row] = std::min(m_rowFrom[row], x - bounds.left());
                m_rowTo[row] = std::max(m_rowTo[row], x - bounds.left());
            }
        }
    }
    // Blitted in bands of rows, each only as wide as what was drawn in it: most of the box around
    // a line is empty.
    constexpr int kBand = 16;
    for (int top = 0; top < bounds.height(); top += kBand) {
        int from = std::numeric_limits<int>::max();
        int to = -1;
        const int bottom = std::min(bounds.height(), top + kBand);
        for (int row = top; row < bottom; ++row) {
            from = std::min(from, m_rowFrom[std::size_t(row)]);
            to = std::max(to, m_rowTo[std::size_t(row)]);
        }
        if (to >= from)
            painter.drawImage(QRectF((bounds.left() + from) / ratio, (bounds.top() + top) / ratio,
                                     (to - from + 1) / ratio, (bottom - top) / ratio),
                              m_layer, QRectF(from, top, to - from + 1, bottom - top));
    }
    for (std::size_t row = 0; row < m_rowFrom.size(); ++row) {
        if (m_rowTo[row] < 0)
            continue;
        auto* out = reinterpret_cast<QRgb*>(m_layer.scanLine(int(row)));
        std::fill(out + m_rowFrom[row], out + m_rowTo[row] + 1, 0u);
    }
    m_segments.clear();
}

} // namespace kiv
