/*
 * Lays out items left to right at their size hints and wraps to a new row when the next item would
 * cross the right edge. arrange does the placing for both heightForWidth, which only measures, and
 * setGeometry, which applies, so the measured height equals the used one. The layout owns its
 * items and deletes them with itself.
 */
#include "deskwraprow.h"

#include <QWidget>

#include <algorithm>

namespace kiv {

DeskWrapRow::DeskWrapRow(int spacing, QWidget* parent) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

DeskWrapRow::~DeskWrapRow() {
    // Items added through addItem are owned here; takeAt hands one back to the caller.
    for (QLayoutItem* item : m_items) delete item;
}

void DeskWrapRow::addItem(QLayoutItem* item) { m_items.push_back(item); }

QLayoutItem* DeskWrapRow::itemAt(int index) const {
    // Out-of-range indexes give null.
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* DeskWrapRow::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int DeskWrapRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize DeskWrapRow::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : m_items) {
        // The preferred size is a single row: all widths plus a gap between each pair, at the
        // tallest height.
        width += item->sizeHint().width() + (width > 0 ? m_gap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return QSize(width, height);
}

QSize DeskWrapRow::minimumSize() const {
    QSize size;
    // The widest and tallest item, since at worst each item sits on a row of its own.
    for (QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    return size;
}

void DeskWrapRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int DeskWrapRow::arrange(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize size = item->sizeHint();
        // Wraps only when the row already holds an item, so an item wider than the rect still
        // starts a row alone. Example: width 100, gap 8, items 60 and 50. The first sits at x 0
        // and x becomes 68. Since 68 + 50 > 100, the second moves to x 0 on the next row.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + m_gap;
        lineHeight = std::max(lineHeight, size.height());
    }
    // Total height from the rect's top: the last row's top plus its tallest item.
    return y + lineHeight - rect.y();
}

} // namespace kiv
