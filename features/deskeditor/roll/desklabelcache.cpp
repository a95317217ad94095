/*
 * Lays out label texts as QStaticText and keeps them in a table keyed by text and width. layout
 * returns a stored entry on a hit. On a miss it builds a plain-text, left-to-right, wrapping
 * layout prepared with the cache's font. trim empties the whole table once it has reached
 * capacity. The painters call trim at the start of a paint, before they lay out any labels, so the
 * table can grow past capacity within one paint.
 */
#include "desklabelcache.h"

#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace kiv {

DeskLabelCache::DeskLabelCache(DeskLabelStyle style, int capacity)
    : m_style(std::move(style)), m_capacity(capacity) {}

DeskLabelCache DeskLabelCache::noteLabels() {
    QFont font;
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    return DeskLabelCache({font, QColor::fromRgbF(0, 0, 0, 0.87f)}, 3000);
}

DeskLabelCache DeskLabelCache::rulerLabels() {
    QFont font;
    font.setPixelSize(10);
    return DeskLabelCache({font, QColor::fromRgbF(1, 1, 1, 0.54f)}, 1000);
}

QStaticText DeskLabelCache::layout(const QString& text, double maxWidth) {
    // The width is part of the key, so the same syllable on notes of different widths is stored
    // once for each width.
    const QPair<QString, double> key(text, maxWidth);
    const auto found = m_entries.constFind(key);
    if (found != m_entries.constEnd())
        return *found;
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laidOut.setTextOption(option);
    // kNoLimit leaves the text width unset, so the text never wraps. A negative width is treated
    // as 0.
    if (std::isfinite(maxWidth))
        laidOut.setTextWidth(std::max(0.0, maxWidth));
    laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
    // The layout is prepared with this font and no transform. draw sets the same font, so what is
    // drawn matches what was measured.
    laidOut.prepare(QTransform(), m_style.font);
    m_entries.insert(key, laidOut);
    return laidOut;
}

void DeskLabelCache::trim() {
    // There is no eviction of single entries: reaching capacity throws away everything.
    if (size() >= m_capacity)
        clear();
}

void DeskLabelCache::clear() {
    m_entries.clear();
}

void DeskLabelCache::draw(QPainter& painter, double x, double y, const QStaticText& text) const {
    painter.setFont(m_style.font);
    painter.setPen(m_style.color);
    painter.drawStaticText(QPointF(x, y), text);
}

} // namespace kiv
