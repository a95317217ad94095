#pragma once

#include "features/deskeditor/roll/deskgeometry.h"
#include "features/deskeditor/roll/deskpainters.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPixmap>
#include <QRegion>

#include <functional>
#include <optional>

namespace kiv {

class DeskLabelCache;
class DeskSelection;

// Where the roll's pointer input goes: the field's events in grid coordinates (scroll included,
// so a point keeps its meaning while the view scrolls) and the ruler's in its own x. The editor
// screen implements it; the view only translates Qt's events. UI thread only.
class DeskRollInput {
public:
    virtual ~DeskRollInput() = default;
    virtual void fieldPressed(QPointF grid, Qt::MouseButtons buttons) = 0;
    virtual void fieldMoved(QPointF grid, Qt::MouseButtons buttons) = 0;
    virtual void fieldReleased(QPointF grid) = 0;
    virtual void fieldHovered(QPointF grid) = 0;
    // `delta`: the wheel's pixels (a touchpad's) or angle in eighths of a degree (a mouse's).
    virtual void fieldWheel(QPointF grid, QPoint pixelDelta, QPoint angleDelta,
                            Qt::KeyboardModifiers modifiers) = 0;
    virtual void rulerPressed(double x, Qt::MouseButtons buttons) = 0;
    virtual void rulerMoved(double x, Qt::MouseButtons buttons) = 0;
    virtual void rulerReleased() = 0;
    virtual void rulerWheel(double x, QPoint pixelDelta, QPoint angleDelta,
                            Qt::KeyboardModifiers modifiers) = 0;
};

// The piano roll: one scroll area whose viewport is the note field, with the key column in its
// left margin and the ruler (with the corner cell "такт") in its top margin. The field is painted
// with the scroll offsets, never as a child as wide as the song. Its horizontal scroll bar is the
// time scroller (hidden: the navigation bar shows the song), the vertical one the pitch scroller;
// the key column follows the pitch scroll.
//
// Painting: the grid and notes are drawn once into a cache the size of the view and blitted; the
// overlay (band and playhead) is drawn over the blit. A new content, a scroll or a resize draws
// the grid anew; `notesChanged` only the areas of the notes that changed; `overlayChanged`
// repaints only the strips where the playhead and the band were and are, and the ruler. The key
// column is cached too and drawn anew only for a new row height or transposition. UI thread only.
class DeskRollView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int kKeyColumnWidth = 56;
    static constexpr int kRulerHeight = 26;

    // What the roll shows, from the editor's state; handed in again on every rebuild.
    struct Content {
        const DeskNotes* notes = nullptr;
        const DeskSelection* selection = nullptr;
        double cellW = DeskRollGeometry::kDefaultCellW;
        double rowH = DeskRollGeometry::kDefaultRowH;
        int transpose = 0;
        int totalCells = DeskRollGeometry::kMinCells;
        std::function<double()> playhead;            // cells
        std::function<std::optional<QRectF>()> band; // grid coordinates
        DeskLabelCache* noteLabels = nullptr;
        DeskLabelCache* rulerLabels = nullptr;
    };

    explicit DeskRollView(QWidget* parent = nullptr);

    void setContent(Content content);
    // Notes of the content changed within these areas of the grid (as they were and as they
    // are, from `noteArea`) and nothing else did: only there is the grid drawn anew, at the next
    // paint. A drag costs a frame the size of the notes it moves rather than of the view.
    void notesChanged(const QList<QRectF>& gridAreas);
    // The area of the grid that `note` covers as the content draws it now.
    QRectF noteArea(const DeskNote& note) const;
    // The playhead or the band moved: repaints their old and new strips and the ruler.
    void overlayChanged();

    DeskRollGeometry rollGeometry() const;
    // Whether the field has a size yet; before that, offsets are 0 and nothing scrolls.
    bool isLaidOut() const { return m_laidOut; }
    double scrollX() const;
    double maxScrollX() const;
    double fieldWidth() const;
    // Scrolls the time axis so that grid x stands at the view's left edge, within the range.
    void jumpToX(double x);
    // The same for the pitch axis: grid y at the view's top edge.
    double scrollY() const;
    double maxScrollY() const;
    double fieldHeight() const;
    void jumpToY(double y);

    QScrollBar* timeScroll() const;
    QScrollBar* pitchScroll() const;

    void setInput(DeskRollInput* input) { m_input = input; }

    QWidget* keyColumn() const { return m_keys; }
    QWidget* ruler() const { return m_ruler; }
    QWidget* corner() const { return m_corner; }
    // How often the grid layer has been drawn anew as a whole (a measure of the work playback
    // and dragging cause; a redraw of the areas of changed notes does not count).
    int gridPaints() const { return m_gridPaints; }

signals:
    // The scroll range or the field's size changed.
    void metricsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    // Tab and Shift+Tab stay with the roll and do nothing: Qt's focus chain would otherwise move
    // the keys into a text field (the syllable's, with its text selected), where the next Space,
    // the play key, replaces what the field holds.
    bool event(QEvent* event) override;
    // Every key goes on to the editor, which owns them all; a scroll area would take the arrows
    // and the page keys to scroll.
    void keyPressEvent(QKeyEvent* event) override;

private:
    class KeyColumn;
    class Ruler;
    class Corner;
    friend class KeyColumn;
    friend class Ruler;

    QSizeF canvasSize() const;
    void updateRanges();
    void placeMargins();
    DeskGridPainter gridPainter() const;
    void drawGrid();
    void drawGridIn(const QRegion& area);
    void paintKeys(QPainter& painter, QSize size);
    void paintRuler(QPainter& painter, QSize size);
    bool rulerEvent(QEvent* event);
    // The strips of the view that the overlay covers now.
    QRect playheadStrip() const;
    QRect bandArea() const;

    Content m_content;
    DeskRollInput* m_input = nullptr;
    bool m_laidOut = false;
    QPixmap m_grid;
    bool m_gridValid = false;
    QRegion m_gridDirty; // view areas of the valid grid to draw anew
    int m_gridPaints = 0;
    QPixmap m_keysCache;
    std::optional<DeskKeysPainter> m_keysPainted;
    QRect m_lastPlayhead;
    QRect m_lastBand;
    QWidget* m_keys;
    QWidget* m_ruler;
    QWidget* m_corner;
};

} // namespace kiv
