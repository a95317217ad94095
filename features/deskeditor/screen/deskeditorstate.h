#pragma once

#include "features/deskeditor/screen/deskenvironment.h"
#include "features/deskeditor/roll/deskgeometry.h"
#include "features/deskeditor/roll/desklabelcache.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/roll/deskselection.h"
#include "features/deskeditor/document/deskundo.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kiv {

// A bare change notifier: whoever listens repaints.
class DeskPulse : public QObject {
    Q_OBJECT

public:
    void notify() { emit fired(); }

signals:
    void fired();
};

// What a press on the grid has started; at most one gesture is active.
enum class DeskGesture { idle, band, move, edgeDrag };

// The state of one editor screen: its project, engine, octave check, view, gesture, selection,
// clipboard and history. The screen owns it and everything in it except the project, which it
// shares with whoever opened it. Timers, the ticker and the widgets are the screen's own QObjects.
// UI thread only.
struct DeskEditorState {
    std::shared_ptr<DeskProject> p;
    std::shared_ptr<DeskPlayback> audio;     // made on first use, disposed with the screen
    std::unique_ptr<DeskOctaveWatch> octave; // made on first use, disposed with the screen

    DeskPulse playheadPulse; // the playhead or the band moved
    DeskPulse metricsPulse;  // the field's scroll metrics changed
    DeskLabelCache noteLabels = DeskLabelCache::noteLabels();
    DeskLabelCache rulerLabels = DeskLabelCache::rulerLabels();

    // The ruler.
    bool scrubbing = false;
    std::optional<std::int64_t> lastSeekCell;

    // The view.
    double cellW = DeskRollGeometry::kDefaultCellW;
    double rowH = DeskRollGeometry::kDefaultRowH;
    double playhead = 0; // the cursor, in cells
    bool follow = true;  // the view follows the playhead while playing

    DeskSelection selection;
    QList<DeskNote> clipboard; // starts relative to the earliest copied note
    bool dirty = false;        // unsaved edits exist

    // Gestures on the grid, in grid coordinates.
    DeskGesture gesture = DeskGesture::idle;
    std::optional<QPointF> bandStart, bandEnd;
    std::shared_ptr<DeskNote> moveNote;
    std::int64_t moveCell = 0;
    int moveMidi = 0;
    std::vector<std::pair<std::shared_ptr<DeskNote>, std::pair<std::int64_t, std::int64_t>>> moveOrigin; // (midi, start)
    // The clock's milliseconds of the last primary press; none before the first. The clock counts
    // from an arbitrary origin, so no made-up time of a press could stand for "long ago".
    std::optional<std::int64_t> lastDownMs;
    QPointF lastDownPos, lastPointer;
    bool pushedOnDown = false;
    std::shared_ptr<DeskNote> resizeNote;
    bool resizeLeft = false;
    std::int64_t resizeStart = 0, resizeDur = 0, resizeDownTick = 0;
    Qt::CursorShape cursor = Qt::ArrowCursor;

    // The guide's volume, 0..1; not part of the project.
    double guideVolume = 1.0;
    // The one selected note as the syllable field was brought in line with it, and its syllable
    // then: what undoing a syllable committed in the field gives back.
    std::shared_ptr<DeskNote> syllableNote;
    std::optional<QString> syllableBefore;

    // Flows under way and the side panel.
    bool trialBusy = false, sendBusy = false;
    bool panelOpen = false;
    QString panelSeed;

    DeskUndoHistory history;
};

} // namespace kiv
