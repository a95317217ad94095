/*
 * Implements the piano roll as a scroll area whose viewport shows a cached grid pixmap with an
 * overlay drawn over it, plus three margin widgets (key column, ruler, corner) placed around the
 * viewport. `setContent` decides whether the scroll ranges, the grid cache and the key cache must
 * be rebuilt. Scrolls and resizes invalidate the whole grid cache, while `notesChanged` adds dirty
 * view regions that `paintEvent` redraws through `drawGridIn`. Every draw goes through short-lived
 * painters built from `m_content` and the scroll bars' values. Pointer events on the viewport and
 * the ruler are translated and forwarded to the `DeskRollInput` if one is set.
 */
#include "deskrollview.h"

#include "features/deskeditor/roll/desklabelcache.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kiv {

namespace {

// Below the last row and beyond the end of the song, the field is the darker row colour.
const QColor kFieldBackground = QColor::fromRgba(0xFF0E1119);
// The playhead is 2 px wide; its strip takes a pixel more on each side for antialiased edges.
constexpr int kPlayheadStripHalfWidth = 3;
// A wheel step of a desktop mouse as the scroll bar takes it when nothing else handles the wheel.
constexpr int kScrollStep = 20;

// Turns a pixel overhang into a scroll bar maximum. A non-finite or non-positive overhang means
// the canvas fits, so the result is 0. Otherwise the overhang is rounded up and capped at INT_MAX
// / 2, so the int cast cannot overflow; for example, 936.2 becomes 937.
int toScrollRange(double extent) {
    if (!std::isfinite(extent) || extent <= 0)
        return 0;
    return static_cast<int>(std::min(std::ceil(extent), double(INT_MAX / 2)));
}

} // namespace

// Draws nothing itself: it hands its own size to `paintKeys`, which fills the whole rect, so the
// widget can be marked opaque.
class DeskRollView::KeyColumn : public QWidget {
public:
    explicit KeyColumn(DeskRollView* view) : QWidget(view), m_view(view) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_view->paintKeys(painter, size());
    }

private:
    DeskRollView* m_view;
};

class DeskRollView::Ruler : public QWidget {
public:
    explicit Ruler(DeskRollView* view) : QWidget(view), m_view(view) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(QStringLiteral("desk-ruler"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        m_view->paintRuler(painter, size());
    }
    // `rulerEvent` sees every event first. When it returns false (no input is set, or the event
    // type is not handled), QWidget's own handling runs instead.
    bool event(QEvent* event) override { return m_view->rulerEvent(event) || QWidget::event(event); }

private:
    DeskRollView* m_view;
};

class DeskRollView::Corner : public QWidget {
public:
    explicit Corner(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    // Fills the top-left cell and labels it. The hairline at width - 0.5 puts a cosmetic pen on
    // exactly the last pixel column, matching the key column's right edge.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(DeskRollColors::kRulerBackground));
        QFont font = painter.font();
        font.setPixelSize(10);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(1, 1, 1, 0.54f));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("такт"));
        painter.setPen(QPen(QColor::fromRgba(0x22FFFFFF), 0));
        painter.drawLine(QPointF(width() - 0.5, 0), QPointF(width() - 0.5, height()));
    }
};

// The viewport margins reserve the room that `placeMargins` later fills with the key column and
// the ruler. The horizontal bar is hidden but still holds the time offset. Any range change of
// either bar re-emits as `metricsChanged`.
DeskRollView::DeskRollView(QWidget* parent)
    : QAbstractScrollArea(parent), m_keys(new KeyColumn(this)), m_ruler(new Ruler(this)),
      m_corner(new Corner(this)) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportMargins(kKeyColumnWidth, kRulerHeight, 0, 0);
    // Opaque because `paintEvent` covers every pixel of the requested region with the grid pixmap.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    // Tracking makes buttonless moves arrive, and `viewportEvent` turns them into hovers.
    viewport()->setMouseTracking(true);
    viewport()->setObjectName(QStringLiteral("desk-grid"));
    horizontalScrollBar()->setSingleStep(kScrollStep);
    verticalScrollBar()->setSingleStep(kScrollStep);
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &DeskRollView::metricsChanged);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &DeskRollView::metricsChanged);
}

// Only cellW, rowH and totalCells change the canvas size and so the scroll ranges; a new transpose
// or note list does not. The grid and the ruler are always redrawn, while the key column is
// redrawn only when its painter's `shouldRepaint` reports a change from what was last cached.
void DeskRollView::setContent(Content content) {
    const bool metrics = content.cellW != m_content.cellW || content.rowH != m_content.rowH ||
                         content.totalCells != m_content.totalCells;
    m_content = std::move(content);
    if (metrics)
        updateRanges();
    m_gridValid = false;
    viewport()->update();
    m_ruler->update();
    const DeskKeysPainter keys{m_content.rowH, m_content.transpose};
    if (!m_keysPainted || keys.shouldRepaint(*m_keysPainted))
        m_keys->update();
}

// Maps grid areas into view coordinates by subtracting the scroll offsets, clips them to the
// viewport and adds them to `m_gridDirty` for the next paint. For example, 40 areas exceed the
// limit and become a single bounding rectangle.
void DeskRollView::notesChanged(const QList<QRectF>& gridAreas) {
    if (!m_gridValid) {
        // While the cache is invalid, the next paint redraws everything anyway, so collecting
        // regions would be wasted work.
        viewport()->update(); // the whole grid is drawn anew anyway
        return;
    }
    const DeskRollGeometry view = rollGeometry();
    const QRect field = viewport()->rect();
    QRegion area;
    // Many rectangles make a slow region and a slow clip; past this many, their bounds serve.
    constexpr int kMaxRects = 32;
    if (gridAreas.size() > kMaxRects) {
        QRectF bounds;
        for (const QRectF& rect : gridAreas)
            bounds |= rect;
        area = QRegion(bounds.translated(-view.scrollX, -view.scrollY).toAlignedRect() & field);
    } else {
        for (const QRectF& rect : gridAreas)
            area += rect.translated(-view.scrollX, -view.scrollY).toAlignedRect() & field;
    }
    // Empty when every area lies off-screen; nothing needs a repaint.
    if (area.isEmpty())
        return;
    m_gridDirty += area;
    viewport()->update(area);
}

QRectF DeskRollView::noteArea(const DeskNote& note) const {
    return gridPainter().noteBounds(note);
}

// Compares against the strips that the last `paintEvent` recorded. The old strip is repainted too,
// so that blitting the grid there erases the previous playhead or band.
void DeskRollView::overlayChanged() {
    const QRect playhead = playheadStrip();
    const QRect band = bandArea();
    if (playhead != m_lastPlayhead) {
        viewport()->update(m_lastPlayhead);
        viewport()->update(playhead);
    }
    if (band != m_lastBand)
        viewport()->update(m_lastBand.united(band));
    m_ruler->update();
}

// Reads the scroll bars directly, even before layout, unlike `scrollX` and `scrollY`, which report
// 0 until then.
DeskRollGeometry DeskRollView::rollGeometry() const {
    DeskRollGeometry geometry;
    geometry.cellW = m_content.cellW;
    geometry.rowH = m_content.rowH;
    geometry.scrollX = horizontalScrollBar()->value();
    geometry.scrollY = verticalScrollBar()->value();
    return geometry;
}

double DeskRollView::scrollX() const {
    return m_laidOut ? horizontalScrollBar()->value() : 0;
}

double DeskRollView::maxScrollX() const {
    return m_laidOut ? horizontalScrollBar()->maximum() : 0;
}

double DeskRollView::fieldWidth() const {
    return viewport()->width();
}

// Ignored before layout and for NaN or infinity. The value is clamped to the current range and
// rounded, and setting it drives `scrollContentsBy` through the scroll area.
void DeskRollView::jumpToX(double x) {
    if (!m_laidOut || !std::isfinite(x))
        return;
    const double clamped = std::clamp(x, 0.0, maxScrollX());
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(clamped)));
}

double DeskRollView::scrollY() const {
    return m_laidOut ? verticalScrollBar()->value() : 0;
}

double DeskRollView::maxScrollY() const {
    return m_laidOut ? verticalScrollBar()->maximum() : 0;
}

double DeskRollView::fieldHeight() const {
    return viewport()->height();
}

void DeskRollView::jumpToY(double y) {
    if (!m_laidOut || !std::isfinite(y))
        return;
    const double clamped = std::clamp(y, 0.0, maxScrollY());
    verticalScrollBar()->setValue(static_cast<int>(std::lround(clamped)));
}

QScrollBar* DeskRollView::timeScroll() const {
    return horizontalScrollBar();
}

QScrollBar* DeskRollView::pitchScroll() const {
    return verticalScrollBar();
}

// The full drawn extent in grid pixels; for example, 64 cells of 24 px give a width of 1536.
QSizeF DeskRollView::canvasSize() const {
    return QSizeF(m_content.totalCells * m_content.cellW, DeskRollGeometry::kRows * m_content.rowH);
}

// The page step is at least 1 even for an empty viewport. The range is the canvas overhang: a
// canvas 1536 px wide in a viewport 600 px wide scrolls over 0..936.
void DeskRollView::updateRanges() {
    const QSizeF canvas = canvasSize();
    const QSize view = viewport()->size();
    QScrollBar* time = horizontalScrollBar();
    time->setPageStep(std::max(1, view.width()));
    time->setRange(0, toScrollRange(canvas.width() - view.width()));
    QScrollBar* pitch = verticalScrollBar();
    pitch->setPageStep(std::max(1, view.height()));
    pitch->setRange(0, toScrollRange(canvas.height() - view.height()));
}

// Positions the margins relative to the viewport's geometry, which already lies inside the margins
// set in the constructor, so the corner, ruler and key column sit exactly in that space.
void DeskRollView::placeMargins() {
    const QRect field = viewport()->geometry();
    m_corner->setGeometry(field.left() - kKeyColumnWidth, field.top() - kRulerHeight, kKeyColumnWidth,
                          kRulerHeight);
    m_ruler->setGeometry(field.left(), field.top() - kRulerHeight, field.width(), kRulerHeight);
    m_keys->setGeometry(field.left() - kKeyColumnWidth, field.top(), kKeyColumnWidth, field.height());
}

void DeskRollView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The first resize that gives the viewport a width sets `m_laidOut` and emits `metricsChanged`
    // once. That emission does not depend on `rangeChanged` firing.
    const bool first = !m_laidOut && viewport()->width() > 0;
    if (viewport()->width() > 0)
        m_laidOut = true;
    updateRanges();
    placeMargins();
    m_gridValid = false;
    if (first)
        emit metricsChanged();
}

// Overridden so that Qt does not shift viewport pixels. The grid is redrawn for the new offsets,
// and only the margin that follows the moved axis is updated.
void DeskRollView::scrollContentsBy(int dx, int dy) {
    m_gridValid = false;
    viewport()->update();
    if (dx != 0)
        m_ruler->update();
    if (dy != 0)
        m_keys->update();
}

DeskGridPainter DeskRollView::gridPainter() const {
    DeskGridPainter grid;
    grid.notes = m_content.notes;
    grid.selection = m_content.selection;
    grid.cellW = m_content.cellW;
    grid.rowH = m_content.rowH;
    // Without a scroll window, `visibleX` spans the whole width, which is what is wanted before
    // layout.
    if (m_laidOut)
        grid.scroll = DeskScrollWindow{scrollX(), double(viewport()->width())};
    grid.transpose = m_content.transpose;
    grid.labels = m_content.noteLabels;
    return grid;
}

// The pixmap is reallocated only when its device-pixel size changes. The painter is translated by
// the scroll, so the grid painter works in grid coordinates. The dirty region is cleared because a
// whole redraw covers it.
void DeskRollView::drawGrid() {
    const qreal ratio = viewport()->devicePixelRatioF();
    const QSize pixels = viewport()->size() * ratio;
    if (m_grid.size() != pixels)
        m_grid = QPixmap(pixels);
    m_grid.setDevicePixelRatio(ratio);
    m_grid.fill(kFieldBackground);
    QPainter painter(&m_grid);
    const DeskRollGeometry view = rollGeometry();
    painter.translate(-view.scrollX, -view.scrollY);
    gridPainter().paint(painter, canvasSize());
    m_gridValid = true;
    m_gridDirty = QRegion();
    ++m_gridPaints;
}

// Draws the grid anew within `area` of the view only. The painter is told that the view is just
// that stretch wide, so the background and the notes' text are composed for it alone, and the
// result equals a whole redraw there.
void DeskRollView::drawGridIn(const QRegion& area) {
    const QSizeF canvas = canvasSize();
    const qreal ratio = m_grid.devicePixelRatio();
    const DeskRollGeometry view = rollGeometry();
    const QRect box = area.boundingRect();
    DeskGridPainter grid = gridPainter();
    // The painter composes the background in device pixels counted from the stretch's left edge,
    // so that edge must lie a whole number of device pixels from a whole redraw's, or at a
    // fractional ratio (1.25, 1.5) the lines would land a pixel off. Widening the stretch to the
    // left by a few pixels finds such an edge for every ratio in quarter steps.
    const double wholeLeft = grid.visibleX(canvas).first;
    constexpr int kMaxWidening = 8;
    // When neither left edge is clamped, `columns` equals (box.left() - widening) × ratio. At a
    // ratio of 1.25 with box.left() at 10, a widening of 2 gives 8 × 1.25 = 10, a whole number.
    // After 8 failed steps, the whole grid is redrawn instead.
    for (int widening = 0;; ++widening) {
        if (widening > kMaxWidening) {
            drawGrid();
            return;
        }
        grid.scroll = DeskScrollWindow{view.scrollX + box.left() - widening, double(box.width() + widening)};
        const double columns = (grid.visibleX(canvas).first - wholeLeft) * ratio;
        if (std::abs(columns - std::round(columns)) < 1e-6)
            break;
    }
    QPainter painter(&m_grid);
    // The clip keeps the widened stretch from touching pixels outside the dirty area; the fill
    // clears old note pixels before painting.
    painter.setClipRegion(area);
    painter.fillRect(box, kFieldBackground);
    painter.translate(-view.scrollX, -view.scrollY);
    grid.paint(painter, canvas);
}

// Brings the cache up to date first, either by a whole redraw or by redrawing only the dirty
// areas. Only the rects Qt asks for are blitted, with source rects in device pixels. The overlay
// is drawn fresh over the blit each time, and its strips are recorded for `overlayChanged`.
void DeskRollView::paintEvent(QPaintEvent* event) {
    if (!m_gridValid) {
        drawGrid();
    } else if (!m_gridDirty.isEmpty()) {
        drawGridIn(m_gridDirty);
        m_gridDirty = QRegion();
    }
    QPainter painter(viewport());
    const qreal ratio = m_grid.devicePixelRatio();
    for (const QRect& rect : event->region())
        painter.drawPixmap(rect, m_grid, QRectF(rect.topLeft() * ratio, rect.size() * ratio));
    const DeskRollGeometry view = rollGeometry();
    painter.translate(-view.scrollX, -view.scrollY);
    DeskOverlayPainter overlay{m_content.cellW, m_content.playhead, m_content.band};
    overlay.paint(painter, canvasSize());
    m_lastPlayhead = playheadStrip();
    m_lastBand = bandArea();
}

void DeskRollView::paintKeys(QPainter& painter, QSize size) {
    const DeskKeysPainter keys{m_content.rowH, m_content.transpose};
    const qreal ratio = m_keys->devicePixelRatioF();
    // The cache holds the full height of all rows, rounded up, and is rebuilt only for a new row
    // height, transposition, width or device ratio. Scrolling only shifts the blit.
    const QSize canvas(size.width(), static_cast<int>(std::ceil(DeskRollGeometry::kRows * m_content.rowH)));
    if (!m_keysPainted || keys.shouldRepaint(*m_keysPainted) || m_keysCache.size() != canvas * ratio) {
        m_keysCache = QPixmap(canvas * ratio);
        m_keysCache.setDevicePixelRatio(ratio);
        m_keysCache.fill(kFieldBackground);
        QPainter cache(&m_keysCache);
        keys.paint(cache, canvas);
        m_keysPainted = keys;
    }
    painter.fillRect(QRect(QPoint(0, 0), size), kFieldBackground);
    painter.drawPixmap(QPointF(0, -verticalScrollBar()->value()), m_keysCache);
    painter.setPen(QPen(QColor::fromRgba(0x22FFFFFF), 0));
    painter.drawLine(QPointF(size.width() - 0.5, 0), QPointF(size.width() - 0.5, size.height()));
}

// Not cached. `scrollX` is passed as a lambda, so the ruler reads the offset at the moment it
// draws.
void DeskRollView::paintRuler(QPainter& painter, QSize size) {
    DeskRulerPainter ruler;
    ruler.cellW = m_content.cellW;
    ruler.scrollX = [this] { return scrollX(); };
    ruler.playhead = m_content.playhead;
    ruler.labels = m_content.rulerLabels;
    ruler.paint(painter, size);
}

// Empty when there is no playhead function or when the line lies outside the view. For example,
// playhead 10.5 × cellW 24 − scroll 200 = 52, giving a strip from x 49 that is 7 px wide.
QRect DeskRollView::playheadStrip() const {
    if (!m_content.playhead)
        return {};
    const double x = m_content.playhead() * m_content.cellW - scrollX();
    if (!std::isfinite(x) || x < -kPlayheadStripHalfWidth ||
        x > viewport()->width() + kPlayheadStripHalfWidth)
        return {};
    const int left = static_cast<int>(std::floor(x)) - kPlayheadStripHalfWidth;
    return QRect(left, 0, 2 * kPlayheadStripHalfWidth + 1, viewport()->height());
}

QRect DeskRollView::bandArea() const {
    if (!m_content.band)
        return {};
    const std::optional<QRectF> band = m_content.band();
    if (!band)
        return {};
    const DeskRollGeometry view = rollGeometry();
    // Grown by 1 px on each side to cover the antialiased edge of the outline.
    return band->translated(-view.scrollX, -view.scrollY).toAlignedRect().adjusted(-1, -1, 1, 1);
}

bool DeskRollView::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Taken here, before QWidget::event moves the focus; an ignored Tab would move it too, as
        // it travels up to the parents.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void DeskRollView::keyPressEvent(QKeyEvent* event) {
    // Ignoring the event passes it to the parent, so no key scrolls the area.
    event->ignore();
}

bool DeskRollView::viewportEvent(QEvent* event) {
    // Without an input, the viewport keeps the scroll area's default behaviour, including wheel
    // scrolling.
    if (!m_input)
        return QAbstractScrollArea::viewportEvent(event);
    const DeskRollGeometry view = rollGeometry();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Double clicks are told apart by the editor's own rule, so Qt's is just another press.
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_input->fieldPressed(view.viewToGrid(mouse->position()), mouse->buttons());
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF grid = view.viewToGrid(mouse->position());
        if (mouse->buttons() == Qt::NoButton)
            m_input->fieldHovered(grid);
        else
            m_input->fieldMoved(grid, mouse->buttons());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // A gesture ends when the last button is let go, as it began with the first one.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release while other buttons are still held is consumed but not forwarded.
        if (mouse->buttons() == Qt::NoButton)
            m_input->fieldReleased(view.viewToGrid(mouse->position()));
        return true;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        m_input->fieldWheel(view.viewToGrid(wheel->position()), wheel->pixelDelta(), wheel->angleDelta(),
                            wheel->modifiers());
        wheel->accept(); // claimed: the enclosing scroll areas must not scroll as well
        return true;
    }
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

bool DeskRollView::rulerEvent(QEvent* event) {
    // Returning false hands the event back to the ruler's QWidget::event.
    if (!m_input)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_input->rulerPressed(mouse->position().x(), mouse->buttons());
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_input->rulerMoved(mouse->position().x(), mouse->buttons());
        return true;
    }
    case QEvent::MouseButtonRelease:
        // As in the field, only the release of the last button ends the gesture, though every
        // release is consumed.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            m_input->rulerReleased();
        return true;
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        m_input->rulerWheel(wheel->position().x(), wheel->pixelDelta(), wheel->angleDelta(),
                            wheel->modifiers());
        wheel->accept();
        return true;
    }
    default:
        return false;
    }
}

} // namespace kiv
