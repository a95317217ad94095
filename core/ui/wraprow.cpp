/*
 * Provides a QLayout that owns its items and places the visible ones at their size hints, left to
 * right, starting a new line when the next item would overflow the width. One pass, arrange, both
 * measures (heightForWidth) and places (setGeometry), so the height reported always matches the
 * placement. sizeHint is everything on one line. minimumSize is the largest single minimum among
 * the visible items.
 */
#include "wraprow.h"

#include <QWidget>

#include <algorithm>

namespace kiv {

WrapRow::WrapRow(int spacing, Qt::Alignment lineAlignment, QWidget* parent)
    : QLayout(parent), m_gap(spacing), m_lineAlignment(lineAlignment) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt hands an item's ownership back to the caller.
WrapRow::~WrapRow() {
    for (QLayoutItem* item : m_items)
        delete item;
}

void WrapRow::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

QLayoutItem* WrapRow::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* WrapRow::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int WrapRow::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapRow::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // For example, hints of 50 and 70 with an 8 px gap give a width of 128, with no gap before
        // the first item.
        width += item->sizeHint().width() + (width > 0 ? m_gap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    return QSize(width, height);
}

QSize WrapRow::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    return size;
}

void WrapRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Returns the height used. For example, with width 120, gap 8 and items 50, 70 and 40 wide and 20
// high: 50 + 8 + 70 > 120 starts a second line, and 70 + 8 + 40 = 118 still fits it. The result is
// 20 + 8 + 20 = 48.
int WrapRow::arrange(const QRect& rect, bool apply) const {
    int y = rect.y();
    std::vector<std::pair<QLayoutItem*, QSize>> line;
    int lineWidth = 0;
    int lineHeight = 0;
    auto flush = [&] {
        if (line.empty())
            return;
        int x = rect.x();
        // The offset is clamped at 0 because a line holding one item wider than the row cannot be
        // centred.
        if (m_lineAlignment & Qt::AlignHCenter)
            x += std::max(0, (rect.width() - lineWidth) / 2);
        for (const auto& [item, size] : line) {
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (lineHeight - size.height()) / 2), size));
            x += size.width() + m_gap;
        }
        y += lineHeight + m_gap;
        line.clear();
        lineWidth = 0;
        lineHeight = 0;
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // The line must be non-empty before a flush. An item wider than the row therefore gets a
        // line of its own instead of flushing an empty line.
        if (!line.empty() && lineWidth + m_gap + size.width() > rect.width())
            flush();
        lineWidth += (line.empty() ? 0 : m_gap) + size.width();
        lineHeight = std::max(lineHeight, size.height());
        line.emplace_back(item, size);
    }
    // This is read before the final flush. Nothing visible returns 0, and otherwise the gap added
    // after the last line is subtracted.
    const bool any = y > rect.y() || !line.empty();
    flush();
    return any ? y - m_gap - rect.y() : 0;
}

} // namespace kiv
