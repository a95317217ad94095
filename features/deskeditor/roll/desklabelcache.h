#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPair>
#include <QStaticText>
#include <QString>

#include <limits>

class QPainter;

namespace kiv {

// How every text of one cache is drawn.
struct DeskLabelStyle {
    QFont font;
    QColor color;
};

// Laid-out texts of the piano roll, kept so that syllables and bar numbers are not laid out again
// on every frame. An entry is the pair (text, maximum width): laid out left to right in the
// cache's style, wrapping at that width (between words, or inside a word that is wider), with no
// line limit and no ellipsis. A cache that reaches its capacity is emptied as a whole when
// trimmed. UI thread only.
class DeskLabelCache {
public:
    static constexpr double kNoLimit = std::numeric_limits<double>::infinity();

    DeskLabelCache(DeskLabelStyle style, int capacity);

    // The editor's two caches: note labels (3000 entries, bold 10 px, black at 87 %) and ruler
    // numbers (1000 entries, 10 px, white at 54 %).
    static DeskLabelCache noteLabels();
    static DeskLabelCache rulerLabels();

    // The text laid out for `maxWidth`, from the cache or laid out now and stored.
    QStaticText layout(const QString& text, double maxWidth = kNoLimit);
    // Empties the cache when it holds `capacity` entries or more.
    void trim();
    void clear();

    // Draws `text` (from layout) with its top left at (x, y) in the cache's style.
    void draw(QPainter& painter, double x, double y, const QStaticText& text) const;

    const DeskLabelStyle& style() const { return m_style; }
    int capacity() const { return m_capacity; }
    int size() const { return static_cast<int>(m_entries.size()); }

private:
    DeskLabelStyle m_style;
    int m_capacity;
    QHash<QPair<QString, double>, QStaticText> m_entries;
};

} // namespace kiv
