// The view's scale and scroll: zoom around a point of the grid, the row height, scrolling by an
// amount, bringing a note into view.
#include "deskeditorscreen.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// The menu and the keys zoom around a point this far into the view.
constexpr double kZoomAnchorPx = 240;
// Before the grid has been laid out, the view counts as this large.
constexpr double kUnlaidViewPx = 400;
// A note counts as visible from this far right of the view's left edge to this far left of its
// right edge; one outside is put this far into the view.
constexpr double kVisibleLeftPx = 40;
constexpr double kVisibleRightPx = 80;
constexpr double kVisiblePlace = 0.35;
// The correction after a frame leaves offsets that are already this close.
constexpr double kScrollTolerancePx = 0.5;

} // namespace

void DeskEditorScreen::zoomAt(double factor, double anchorX) {
    zoomToCellW(m_state.cellW * factor, anchorX);
}

void DeskEditorScreen::zoomV(double factor, double anchorY) {
    zoomToRowH(m_state.rowH * factor, anchorY);
}

void DeskEditorScreen::zoom(double factor) {
    zoomAt(factor, scrollX() + kZoomAnchorPx);
}

// To the very defaults: a factor of 24 / cellW would land a rounding error away from 24.
void DeskEditorScreen::resetZoom() {
    zoomToCellW(DeskRollGeometry::kDefaultCellW, scrollX() + kZoomAnchorPx);
    setRowH(DeskRollGeometry::kDefaultRowH);
}

void DeskEditorScreen::setRowH(double rowH) {
    const DeskRollView* roll = m_ui.roll;
    const double offset = roll->isLaidOut() ? roll->scrollY() : 0;
    const double height = roll->isLaidOut() ? roll->fieldHeight() : kUnlaidViewPx;
    zoomToRowH(rowH, offset + height / 2);
}

// The grid point under `anchorX` stays where it is in the view.
void DeskEditorScreen::zoomToCellW(double cellW, double anchorX) {
    const double w = std::clamp(cellW, DeskRollGeometry::kMinCellW, DeskRollGeometry::kMaxCellW);
    if (!std::isfinite(w) || !std::isfinite(anchorX) || w == m_state.cellW)
        return;
    const double old = m_state.cellW;
    const double s = scrollX();
    m_state.cellW = w;
    // Its entries are laid out for widths that depend on the cell width.
    m_state.noteLabels.clear();
    rebuild();
    scrollAfterZoom(Axis::time, anchorX / old * w - (anchorX - s), totalW());
}

void DeskEditorScreen::zoomToRowH(double rowH, double anchorY) {
    const double h = std::clamp(rowH, DeskRollGeometry::kMinRowH, DeskRollGeometry::kMaxRowH);
    if (!std::isfinite(h) || !std::isfinite(anchorY) || h == m_state.rowH)
        return;
    const double old = m_state.rowH;
    const double s = m_ui.roll->scrollY();
    m_state.rowH = h;
    rebuild();
    scrollAfterZoom(Axis::pitch, anchorY / old * h - (anchorY - s), DeskRollGeometry::kRows * h);
}

// The new scale's scroll range is in place at once unless the view's size changes with it (the
// pitch scroll bar comes or goes); the jump is made at once where the range allows it and
// corrected once the view has settled.
void DeskEditorScreen::scrollAfterZoom(Axis axis, double target, double extent) {
    const auto offset = [this, axis] {
        return axis == Axis::time ? m_ui.roll->scrollX() : m_ui.roll->scrollY();
    };
    const auto maxOffset = [this, axis] {
        return axis == Axis::time ? m_ui.roll->maxScrollX() : m_ui.roll->maxScrollY();
    };
    const auto jump = [this, axis](double to) {
        if (axis == Axis::time)
            m_ui.roll->jumpToX(to);
        else
            m_ui.roll->jumpToY(to);
    };
    DeskRollView* roll = m_ui.roll;
    if (roll->isLaidOut()) {
        const double view = axis == Axis::time ? roll->fieldWidth() : roll->fieldHeight();
        const double room = std::max(0.0, extent - view);
        const double t = std::clamp(target, 0.0, room);
        if (t <= maxOffset())
            jump(t);
    }
    QTimer::singleShot(0, this, [this, target, offset, maxOffset, jump] {
        if (!stillShown() || !m_ui.roll->isLaidOut())
            return;
        const double t = std::clamp(target, 0.0, maxOffset());
        if (std::abs(offset() - t) > kScrollTolerancePx)
            jump(t);
    });
}

double DeskEditorScreen::scrollBy(Axis axis, double delta) {
    DeskRollView* roll = m_ui.roll;
    if (!roll->isLaidOut())
        return 0;
    if (axis == Axis::time) {
        const double before = roll->scrollX();
        roll->jumpToX(before + delta);
        return roll->scrollX() - before;
    }
    const double before = roll->scrollY();
    roll->jumpToY(before + delta);
    return roll->scrollY() - before;
}

void DeskEditorScreen::ensureVisible(const DeskNote& note) {
    DeskRollView* roll = m_ui.roll;
    if (!roll->isLaidOut())
        return;
    const double x = geometry().xOfTick(note.startTick);
    const double offset = roll->scrollX();
    const double width = roll->fieldWidth();
    if (x < offset + kVisibleLeftPx || x > offset + width - kVisibleRightPx)
        roll->jumpToX(x - kVisiblePlace * width);
}

} // namespace kiv
