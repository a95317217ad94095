#pragma once

#include "core/ui/completion.h"
#include "features/deskeditor/document/deskeditsession.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/roll/deskgeometry.h"
#include "features/deskeditor/roll/desklabelcache.h"
#include "features/deskeditor/roll/deskselection.h"
#include "features/deskeditor/screen/deskenvironment.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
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

// A selected note as a move found it.
struct DeskNoteOrigin {
    std::shared_ptr<DeskNote> note;
    std::int64_t midi = 0;
    std::int64_t startTick = 0;
};

// What a press on the grid has started, one kind at a time, in grid coordinates.
struct DeskIdle {};
// The rubber band from where the press was to where the pointer is.
struct DeskBand {
    QPointF bandStart, bandEnd;
};
// The selection dragged by `moveNote`, from the press's cell and row.
struct DeskMove {
    std::shared_ptr<DeskNote> moveNote;
    std::int64_t moveCell = 0;
    int moveMidi = 0;
    std::vector<DeskNoteOrigin> moveOrigin;
};
// One edge of `resizeNote`: its start and duration at the press, and the tick pressed.
struct DeskEdgeDrag {
    std::shared_ptr<DeskNote> resizeNote;
    bool resizeLeft = false;
    std::int64_t resizeStart = 0, resizeDur = 0, resizeDownTick = 0;
};
using DeskGesture = std::variant<DeskIdle, DeskBand, DeskMove, DeskEdgeDrag>;

// The state of one editor screen: its edit session (the project, the history, the unsaved edits),
// engine, octave check, view, gesture, selection and clipboard. The screen owns it and everything in it
// except the project, which it shares with whoever opened it. Timers, the ticker and the widgets are the
// screen's own QObjects. UI thread only.
struct DeskEditorState {
    explicit DeskEditorState(std::shared_ptr<DeskProject> project)
        : session(std::make_shared<DeskEditSession>(std::move(project))) {}

    // The project, its undo history and its unsaved edits; shared with the saves under way.
    std::shared_ptr<DeskEditSession> session;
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

    // The gesture on the grid.
    DeskGesture gesture;
    // The clock's milliseconds of the last primary press; none before the first. The clock counts
    // from an arbitrary origin, so no made-up time of a press could stand for "long ago".
    std::optional<std::int64_t> lastDownMs;
    QPointF lastDownPos, lastPointer;
    Qt::CursorShape cursor = Qt::ArrowCursor;

    // The guide's volume, 0..1; not part of the project.
    double guideVolume = 1.0;
    // What probing found of the tracks' files, by path, in the send dialog's words: "не аудио: "
    // and why for a file that holds no sound; none when it holds some, while its probe runs, or
    // when it was not probed (missing, or in a format the phone does not take). A path is here
    // from the start of its probe, which runs once while the screen lives.
    QHash<QString, std::optional<QString>> trackProbes;
    // The one selected note as the syllable field was brought in line with it, and its syllable
    // then: what undoing a syllable committed in the field gives back.
    std::shared_ptr<DeskNote> syllableNote;
    std::optional<QString> syllableBefore;

    // Flows under way and the side panel.
    bool trialBusy = false, sendBusy = false;
    // The save under way (its questions included), completed when it ends; none between saves.
    // One save at a time: a second one could write into the folder the first is still making.
    std::shared_ptr<detail::Completion<bool>> saving;
    bool panelOpen = false;
    QString panelSeed;
};

} // namespace kiv
