#pragma once

#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/deskundo.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace kiv {

// What a save wrote: the path of its project.json and the revision whose content the files hold.
struct DeskSaved {
    QString projectJson;
    std::uint64_t revision = 0;
};

// The one way the editor changes its project: every edit goes through here, so that the undo
// history and the unsaved state follow from the edits instead of being set by hand.
//
// Revisions. Every edit gives the project a new revision; a save marks saved the revision whose
// content it wrote, which is the one in force when it took the project for its files, not the one
// in force when it ends. An edit made while the files are written or while the engine takes the
// saved tracks thus stays unsaved. Unsaved means the revision differs from the saved one.
//
// Edits that undo covers (notes, syllables, lyrics, tempo, offset, title, artist) record an undo
// step first; the others (the track list, volumes, mute, speed, key, text typed but not yet
// committed) only count as edits. A gesture (a move, an edge drag) records its step at its start
// and keeps it only when the project changed by its end.
//
// Controls held across a save. A gesture, and a control that writes the project while it is held
// (a slider being dragged), count their edit only at the release. A save that takes the project
// while one is held writes what it shows at that moment, which the release may take back; so a
// take during a hold makes its release an edit, whatever the release finds.
//
// UI thread only. A save is a task that holds the session by `this`: the caller keeps the session
// alive (std::shared_ptr) until the task ends.
class DeskEditSession {
public:
    explicit DeskEditSession(std::shared_ptr<DeskProject> project);

    DeskProject& project() const { return *m_project; }
    const std::shared_ptr<DeskProject>& sharedProject() const { return m_project; }
    const DeskUndoHistory& history() const { return m_history; }

    // --- unsaved edits -------------------------------------------------------------------

    std::uint64_t revision() const { return m_revision; }
    bool dirty() const { return m_revision != m_savedRevision; }
    // The files hold `revision` now (what a save answered): later edits are unsaved again.
    void markSaved(std::uint64_t revision) { m_savedRevision = revision; }

    // --- edits ---------------------------------------------------------------------------

    // An edit that undo covers is about to be made: the project as it is now becomes an undo step
    // (none when it equals the newest step, whose redo steps then stay too). Answers whether a step
    // was recorded; the edit counts either way.
    bool record();
    // The same with a step the caller made: the project as it was before an edit already in it
    // (a syllable typed key by key, committed as one step).
    bool record(DeskSnapshot before);
    // An edit that undo does not cover.
    void changed() { ++m_revision; }

    // A gesture that may end up changing nothing: its step is recorded now, as by record(), and
    // kept only when endGesture finds the project changed, which then counts as the edit. An undo
    // or redo in between ends the gesture.
    void beginGesture();
    // Answers whether the project changed since beginGesture; false with no gesture under way.
    // The whole hold is one step: the steps that edits recorded while it lasted (an arrow key
    // pressed during a drag) are dropped with it, so that undo goes from the release straight
    // back to the press and never to a state the user only passed through. A gesture that ends
    // where it began leaves no step at all, and the history is as the press found it.
    bool endGesture();

    // A control that writes the project while it is held and decides at its release whether
    // that was an edit (the speed and key sliders). endHold counts an edit when a save took the
    // project in between.
    void beginHold();
    void endHold();

    // The newest undo step back into the project (the present state becomes the newest redo
    // step), with fresh note objects; false when there is nothing to undo. Counts as an edit.
    bool undo();
    // The mirror image on the redo steps.
    bool redo();

    // --- saving ----------------------------------------------------------------------------

    // DeskProject::saveInPlace and saveTo, answering the revision the files hold. The session
    // marks nothing saved itself: the caller does, once everything the save takes (the engine's
    // new tracks) went well. Throw as those do.
    QCoro::Task<DeskSaved> saveInPlace(DeskFileWriter write = deskWriteFileReplacing);
    QCoro::Task<DeskSaved> saveTo(QString parent, DeskFileWriter write = deskWriteFileReplacing);

private:
    std::shared_ptr<DeskProject> m_project;
    DeskUndoHistory m_history;
    std::uint64_t m_revision = 0;
    std::uint64_t m_savedRevision = 0;
    // The saves' takes of the project so far: a hold that sees this number change was taken.
    std::uint64_t m_takes = 0;
    // The project as a gesture found it, where the history stood then and the takes by then; none
    // while no gesture is under way.
    std::optional<DeskSnapshot> m_gestureStart;
    std::uint64_t m_gestureMark = 0;
    std::uint64_t m_gestureTakes = 0;
    // The takes by the start of the control held now; none while none is.
    std::optional<std::uint64_t> m_holdTakes;
};

} // namespace kiv
