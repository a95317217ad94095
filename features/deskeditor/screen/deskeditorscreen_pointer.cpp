// The pointer on the roll: the hit tests, the presses, drags and releases on the grid (drawing a
// note, moving, resizing by either edge, the band, deleting), the wheel, the hover cursor, and
// the ruler with its seeks.
#include "core/base/clocksource.h"
#include "core/base/numbers.h"
#include "core/base/tasks.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/document/desknumbers.h"

#include <QApplication>
#include <QLineF>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// Two presses count as a double click when they come this close in time and place.
constexpr std::int64_t kDoubleClickMs = 350;
constexpr double kDoubleClickPx = 8;
// A band shorter than this is a click: it sets the cursor and plays from there.
constexpr double kBandMinPx = 6;
// An edge drag leaves a note at least a 32nd long.
constexpr std::int64_t kMinDragTicks = 60;
// An edge is a third of the note's width, but never narrower than 3 px nor wider than 7 px.
constexpr double kEdgeMinPx = 3;
constexpr double kEdgeMaxPx = 7;
// While the ruler is scrubbed the cursor follows the pointer at once, the engine seeks at most
// this often.
constexpr std::chrono::milliseconds kScrubInterval{80};
// The plain wheel moves through the song 1.6 times as far as Shift+wheel moves through the rows.
constexpr double kWheelTimeFactor = 1.6;
// One wheel step zooms by this factor.
constexpr double kWheelZoomStep = 1.15;
// A mouse reports a notch of its wheel as 120 eighths of a degree.
constexpr double kAngleUnitsPerNotch = 120;

// Pixels of one wheel notch: the system's lines per notch (3 unless the user set another number;
// Qt's own views and Windows' scroll that many lines) of one default 16 px row. Shift+wheel thus
// moves three rows a notch, and the plain wheel 1.6 x 48 = 77 px, three cells at the default
// zoom.
double pixelsPerNotch() {
    return std::max(1, QApplication::wheelScrollLines()) * DeskRollGeometry::kDefaultRowH;
}

// The wheel's amount in pixels, positive towards the end of the song and the low rows (the wheel
// turned towards the user): the vertical amount, or the horizontal one when there is none. A
// touchpad's pixels are taken as they come; a mouse's angle is turned into pixels by the notch.
double wheelDelta(QPoint pixelDelta, QPoint angleDelta) {
    if (!pixelDelta.isNull())
        return -(pixelDelta.y() != 0 ? pixelDelta.y() : pixelDelta.x());
    const int angle = angleDelta.y() != 0 ? angleDelta.y() : angleDelta.x();
    return -angle / kAngleUnitsPerNotch * pixelsPerNotch();
}

// The zoom of a wheel amount: 1.15 for a notch away from the user, 1 / 1.15 for one towards the
// user. A high-resolution wheel or a touchpad reports parts of a notch and zooms by that part of
// a step; one event per notch would zoom a touchpad a hundredfold in a swipe.
double wheelZoom(double delta) {
    return std::pow(kWheelZoomStep, -delta / pixelsPerNotch());
}

} // namespace

// --- hit tests ---------------------------------------------------------------------------------

DeskRollGeometry DeskEditorScreen::geometry() const {
    DeskRollGeometry geometry;
    geometry.cellW = m_state.cellW;
    geometry.rowH = m_state.rowH;
    return geometry;
}

// Later notes lie on top, so the list is scanned from its end.
std::shared_ptr<DeskNote> DeskEditorScreen::noteAtX(int midi, double x) const {
    const std::int64_t tick = geometry().tickAt(x);
    const DeskNotes& notes = project().notes;
    for (auto it = notes.crbegin(); it != notes.crend(); ++it) {
        const DeskNote& note = **it;
        if (note.midi == midi && note.startTick <= tick &&
            tick < desknumbers::saturatingAdd(note.startTick, note.durationTicks))
            return *it;
    }
    return nullptr;
}

// +1 on the right edge, -1 on the left one, 0 inside; on a short note where both apply, the
// right edge wins, so that a note can always be made longer.
int DeskEditorScreen::edgeAt(const DeskNote& note, double x) const {
    const DeskRollGeometry g = geometry();
    const double w = static_cast<double>(note.durationTicks) / kTicksPerCell * g.cellW;
    const double tolerance = std::clamp(w / 3, kEdgeMinPx, kEdgeMaxPx);
    const double startX = g.xOfTick(note.startTick);
    if (std::abs(x - (startX + w)) <= tolerance)
        return 1;
    if (std::abs(x - startX) <= tolerance)
        return -1;
    return 0;
}

// --- the grid ----------------------------------------------------------------------------------

void DeskEditorScreen::fieldPressed(QPointF grid, Qt::MouseButtons buttons) {
    m_ui.roll->setFocus(Qt::MouseFocusReason);
    m_state.lastPointer = grid;
    const DeskRollGeometry g = geometry();
    const int midi = g.midiAt(grid.y());
    const std::int64_t cell = g.cellAt(grid.x());
    const std::shared_ptr<DeskNote> note = noteAtX(midi, grid.x());

    if (buttons == Qt::RightButton) {
        if (!note)
            return;
        pushUndo();
        project().notes.removeOne(note);
        m_state.selection.remove(note);
        syncSyllableField();
        refreshGuide();
        rebuild();
        return;
    }
    if (buttons != Qt::LeftButton)
        return;

    const std::int64_t now = m_environment.clock->nowUs() / 1000;
    const bool doubleClick = m_state.lastDownMs && now - *m_state.lastDownMs < kDoubleClickMs &&
                             QLineF(m_state.lastDownPos, grid).length() < kDoubleClickPx;
    m_state.lastDownMs = now;
    m_state.lastDownPos = grid;
    if (doubleClick && !note) {
        pushUndo();
        auto drawn = std::make_shared<DeskNote>(DeskNote::atCell(midi, cell));
        project().notes.append(drawn);
        m_state.selection.selectOnly(drawn);
        syncSyllableField();
        refreshGuide();
        rebuild();
    } else if (doubleClick) {
        m_state.selection.selectOnly(note);
        rebuild();
        editSyllable();
    } else if (!note) {
        m_state.gesture = DeskBand{grid, grid};
        m_state.playheadPulse.notify();
    } else {
        pressNote(note, grid, cell, midi);
    }
}

// A single press on a note: an edge drag near either end, else a move of the selection (or of
// this note alone when it is not selected). The gesture's undo step is the project as it is now,
// kept only when the release finds something changed.
void DeskEditorScreen::pressNote(const std::shared_ptr<DeskNote>& note, QPointF grid, std::int64_t cell,
                                 int midi) {
    const int edge = edgeAt(*note, grid.x());
    session().beginGesture();
    if (edge != 0) {
        m_state.selection.selectOnly(note);
        syncSyllableField();
        DeskEdgeDrag drag;
        drag.resizeNote = note;
        drag.resizeLeft = edge < 0;
        drag.resizeStart = note->startTick;
        drag.resizeDur = note->durationTicks;
        drag.resizeDownTick = geometry().tickAt(grid.x());
        m_state.gesture = std::move(drag);
    } else {
        if (!m_state.selection.contains(note))
            m_state.selection.selectOnly(note);
        syncSyllableField();
        DeskMove move;
        move.moveNote = note;
        move.moveCell = cell;
        move.moveMidi = midi;
        for (const auto& selected : m_state.selection.notes())
            move.moveOrigin.push_back({selected, selected->midi, selected->startTick});
        m_state.gesture = std::move(move);
    }
    rebuild();
}

void DeskEditorScreen::fieldMoved(QPointF grid, Qt::MouseButtons) {
    dragTo(grid);
}

void DeskEditorScreen::dragTo(QPointF grid) {
    m_state.lastPointer = grid;
    if (auto* drag = std::get_if<DeskEdgeDrag>(&m_state.gesture)) {
        dragEdge(*drag, grid);
    } else if (auto* move = std::get_if<DeskMove>(&m_state.gesture)) {
        dragMove(*move, grid);
    } else if (auto* band = std::get_if<DeskBand>(&m_state.gesture)) {
        band->bandEnd = grid;
        m_state.playheadPulse.notify();
    }
}

// The edge moves in whole cells from where it was taken. The left edge keeps the end in place
// and leaves at least 60 ticks, and the start is bounded by 0 last: a note that ends before
// tick 60 keeps its start at 0 rather than reaching before the part (a negative start would
// shift every later note in the MIDI file).
void DeskEditorScreen::dragEdge(const DeskEdgeDrag& drag, QPointF grid) {
    DeskNote& note = *drag.resizeNote;
    const DeskNote before = note;
    const int cellsBefore = totalCells();
    const double cells =
        static_cast<double>(geometry().tickAt(grid.x()) - drag.resizeDownTick) / kTicksPerCell;
    const std::int64_t delta = roundToInt(cells) * kTicksPerCell;
    if (drag.resizeLeft) {
        const std::int64_t end = desknumbers::saturatingAdd(drag.resizeStart, drag.resizeDur);
        const std::int64_t moved = desknumbers::saturatingAdd(drag.resizeStart, delta);
        const std::int64_t start = std::max<std::int64_t>(0, std::min(moved, end - kMinDragTicks));
        note.startTick = start;
        note.durationTicks = end - start;
    } else {
        note.durationTicks = std::max(desknumbers::saturatingAdd(drag.resizeDur, delta), kMinDragTicks);
    }
    if (note == before)
        return;
    showMoved({m_ui.roll->noteArea(before)}, {drag.resizeNote}, cellsBefore);
}

// The notes move in whole cells and keep their place within a cell; each is held at tick 0 and
// within the rows on its own, so their spacing changes at the edges.
void DeskEditorScreen::dragMove(const DeskMove& move, QPointF grid) {
    const DeskRollGeometry g = geometry();
    const std::int64_t dc = g.cellAt(grid.x()) - move.moveCell;
    const int dm = g.midiAt(grid.y()) - move.moveMidi;
    const int cellsBefore = totalCells();
    QList<QRectF> before;
    DeskNotes moved;
    for (const auto& [note, originMidi, originStart] : move.moveOrigin) {
        const std::int64_t start =
            std::max<std::int64_t>(0, desknumbers::saturatingAdd(originStart, dc * kTicksPerCell));
        // A drag in time alone keeps the keys, those outside the rows included.
        const std::int64_t midi =
            dm == 0 ? originMidi
                    : std::clamp<std::int64_t>(originMidi + dm, kLowestDeskMidi, kHighestDeskMidi);
        if (note->startTick == start && note->midi == midi)
            continue;
        before << m_ui.roll->noteArea(*note);
        note->startTick = start;
        note->midi = midi;
        moved << note;
    }
    if (!moved.isEmpty())
        showMoved(before, moved, cellsBefore);
}

// The grid of a drag: when its length stayed, only the moved notes' old and new areas are drawn
// anew; otherwise everything is rebuilt.
void DeskEditorScreen::showMoved(QList<QRectF> areas, const DeskNotes& moved, int cellsBefore) {
    if (totalCells() != cellsBefore) {
        rebuild();
        return;
    }
    for (const auto& note : moved)
        areas << m_ui.roll->noteArea(*note);
    m_ui.roll->notesChanged(areas);
}

void DeskEditorScreen::fieldReleased(QPointF) {
    const DeskGesture gesture = std::exchange(m_state.gesture, DeskIdle{});
    if (const auto* band = std::get_if<DeskBand>(&gesture)) {
        releaseBand(*band);
        return;
    }
    if (std::holds_alternative<DeskIdle>(gesture))
        return;
    // A move or an edge drag: one undo step when it changed anything, none otherwise.
    if (session().endGesture())
        refreshGuide();
    rebuild();
}

// A band of 6 px or more selects the notes it touches and copies them; a shorter one is a click
// that puts the cursor on the cell and plays from there.
void DeskEditorScreen::releaseBand(const DeskBand& band) {
    const QPointF from = band.bandStart, to = band.bandEnd;
    m_state.playheadPulse.notify();
    const DeskRollGeometry g = geometry();
    if (QLineF(from, to).length() >= kBandMinPx) {
        const QRectF area = QRectF(from, to).normalized();
        const std::int64_t firstCell = g.cellAt(area.left()), lastCell = g.cellAt(area.right());
        const int top = g.midiAt(area.top()), bottom = g.midiAt(area.bottom());
        m_state.selection.clear();
        for (const auto& note : project().notes) {
            const double startCells = static_cast<double>(note->startTick) / kTicksPerCell;
            const double endCells =
                static_cast<double>(desknumbers::saturatingAdd(note->startTick, note->durationTicks)) /
                kTicksPerCell;
            if (bottom <= note->midi && note->midi <= top && endCells > static_cast<double>(firstCell) &&
                startCells <= static_cast<double>(lastCell))
                m_state.selection.add(note);
        }
        syncSyllableField();
        if (!m_state.selection.isEmpty())
            copy();
        rebuild();
        return;
    }
    m_state.playhead = static_cast<double>(g.cellAt(from.x()));
    m_state.selection.clear();
    syncSyllableField();
    startDetached(playFromCursor());
}

// Seeks to the cursor and plays, both without waiting; a click while playing thus jumps.
QCoro::Task<void> DeskEditorScreen::playFromCursor() {
    QPointer<DeskEditorScreen> self(this);
    const std::shared_ptr<DeskPlayback> audio = engine();
    startDetached(audio->seek(playheadSec()));
    QCoro::Task<void> played = audio->play();
    ensureTicking();
    rebuild();
    co_await played;
    if (!self || !self->stillShown())
        co_return;
    // An engine that starts only once the call has settled still gets its ticker and its button.
    self->ensureTicking();
    self->rebuild();
}

void DeskEditorScreen::fieldHovered(QPointF grid) {
    const std::shared_ptr<DeskNote> note = noteAtX(geometry().midiAt(grid.y()), grid.x());
    const Qt::CursorShape cursor = note && edgeAt(*note, grid.x()) != 0 ? Qt::SizeHorCursor : Qt::ArrowCursor;
    if (cursor == m_state.cursor)
        return;
    m_state.cursor = cursor;
    m_ui.roll->viewport()->setCursor(cursor);
}

void DeskEditorScreen::fieldWheel(QPointF grid, QPoint pixelDelta, QPoint angleDelta,
                                  Qt::KeyboardModifiers modifiers) {
    const double delta = wheelDelta(pixelDelta, angleDelta);
    // A touchpad's start and end of a scroll come without an amount; they neither scroll nor zoom.
    if (delta == 0)
        return;
    if (modifiers & Qt::ControlModifier)
        zoomAt(wheelZoom(delta), grid.x());
    else if (modifiers & Qt::AltModifier)
        zoomV(wheelZoom(delta), grid.y());
    else if (modifiers & Qt::ShiftModifier)
        followDrag(0, scrollBy(Axis::pitch, delta));
    else
        followDrag(scrollBy(Axis::time, kWheelTimeFactor * delta), 0);
}

// The pointer stands still while the content scrolls under it: a dragged note or band goes on
// following the content point now under the pointer.
void DeskEditorScreen::followDrag(double dx, double dy) {
    if ((dx != 0 || dy != 0) && !std::holds_alternative<DeskIdle>(m_state.gesture))
        dragTo(m_state.lastPointer + QPointF(dx, dy));
}

// --- the ruler ---------------------------------------------------------------------------------

void DeskEditorScreen::rulerPressed(double x, Qt::MouseButtons buttons) {
    if (buttons != Qt::LeftButton)
        return;
    m_ui.roll->setFocus(Qt::MouseFocusReason);
    m_state.scrubbing = true;
    rulerSeek(x, true);
}

void DeskEditorScreen::rulerMoved(double x, Qt::MouseButtons buttons) {
    if (m_state.scrubbing && buttons == Qt::LeftButton)
        rulerSeek(x, false);
}

void DeskEditorScreen::rulerReleased() {
    endScrub();
}

void DeskEditorScreen::rulerWheel(double x, QPoint pixelDelta, QPoint angleDelta,
                                  Qt::KeyboardModifiers modifiers) {
    const double delta = wheelDelta(pixelDelta, angleDelta);
    if (delta == 0)
        return;
    if (modifiers & Qt::ControlModifier)
        zoomAt(wheelZoom(delta), x + scrollX());
    else
        scrollBy(Axis::time, kWheelTimeFactor * delta);
}

// `now`: the press, which seeks at once. While scrubbing, a seek waits for the throttle's timer,
// which a later move does not restart.
void DeskEditorScreen::rulerSeek(double x, bool now) {
    const std::int64_t cell = geometry().cellAt(std::max(x, 0.0) + scrollX());
    m_state.playhead = static_cast<double>(cell);
    m_state.playheadPulse.notify();
    if (now) {
        m_scrubTimer.reset();
        m_state.lastSeekCell = cell;
        startDetached(engine()->seek(static_cast<double>(cell) * secPerCell()));
        return;
    }
    if (m_state.lastSeekCell == cell)
        return;
    if (!m_scrubTimer)
        m_scrubTimer =
            m_environment.clock->startTimer(kScrubInterval, TimerMode::once, [this] { flushScrub(); });
}

void DeskEditorScreen::flushScrub() {
    m_scrubTimer.reset();
    if (!stillShown())
        return;
    const std::int64_t cell = roundToInt(m_state.playhead, 0, std::numeric_limits<std::int64_t>::max());
    if (m_state.lastSeekCell == cell)
        return;
    m_state.lastSeekCell = cell;
    startDetached(engine()->seek(playheadSec()));
}

void DeskEditorScreen::endScrub() {
    if (!m_state.scrubbing)
        return;
    flushScrub();
    m_state.scrubbing = false;
    m_state.playheadPulse.notify();
}

} // namespace kiv
