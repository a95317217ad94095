#pragma once

#include "features/deskeditor/document/deskproject.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace kiv {

// One undo or redo step: a copy of the editable content of a project. Speed, transpose, tracks,
// folder, identity and the view (selection, clipboard, cursor, zoom) are left out: undo never
// changes them.
struct DeskSnapshot {
    QList<DeskNote> notes; // values, in the project's order
    QString lyrics;
    std::optional<QString> lyricsMarkup;
    double bpm = 120;
    int offsetMs = 0;
    QString title;
    QString artist;

    static DeskSnapshot of(const DeskProject& project);
    // Puts the content back into `project`, with fresh note objects: later edits of the project
    // never reach into a stored snapshot. The rest of the project stays as it is.
    void restoreInto(DeskProject& project) const;
    // Equal content: the same notes pair by pair in order, and the same other fields.
    bool sameAs(const DeskSnapshot& other) const;
};

// The undo history of one editor screen: undo and redo steps, newest last, at most 200 undo steps.
class DeskUndoHistory {
public:
    static constexpr int kMaxSteps = 200;

    // Records `snapshot` as the newest undo step and empties the redo list. A snapshot equal to
    // the newest step changes nothing (the redo list included); the answer is then false.
    bool push(DeskSnapshot snapshot);
    // Where the history stands now: the undo steps recorded from here on are the ones that
    // takeBackSince(mark) drops.
    std::uint64_t mark() const { return m_nextSerial; }
    // Drops every undo step recorded since `mark`, newest first: a gesture recorded them and
    // they turned out to be states the user only passed through. Older steps stay, and so does
    // the redo list as the pushes left it.
    void takeBackSince(std::uint64_t mark);
    // Takes the newest undo step off and records `current` (the state it replaces) as the newest
    // redo step; none, and nothing recorded, when there is nothing to undo.
    std::optional<DeskSnapshot> undo(DeskSnapshot current);
    // The mirror image: the newest redo step off, `current` onto the undo steps.
    std::optional<DeskSnapshot> redo(DeskSnapshot current);

    const QList<DeskSnapshot>& undoSteps() const { return m_undo; }
    const QList<DeskSnapshot>& redoSteps() const { return m_redo; }

private:
    void append(DeskSnapshot snapshot);

    QList<DeskSnapshot> m_undo;
    // The order in which each undo step was recorded, beside it: a step keeps its number however
    // many older ones the cap drops, so that a gesture finds its own steps again.
    QList<std::uint64_t> m_undoSerials;
    std::uint64_t m_nextSerial = 0;
    QList<DeskSnapshot> m_redo;
};

} // namespace kiv
