/*
 * Keeps a project's editable content as value snapshots in undo and redo lists, and undo and redo
 * each trade the caller's current state for the newest step of the other list. Each undo step
 * carries a serial number from a counter that only grows. That lets takeBackSince find the steps
 * recorded after a mark even once the 200-step cap has dropped older ones.
 */
#include "deskundo.h"

namespace kiv {

DeskSnapshot DeskSnapshot::of(const DeskProject& project) {
    DeskSnapshot snapshot;
    snapshot.notes.reserve(project.notes.size());
    for (const auto& note : project.notes)
        snapshot.notes.append(*note);
    snapshot.lyrics = project.lyrics;
    snapshot.lyricsMarkup = project.lyricsMarkup;
    snapshot.bpm = project.bpm;
    snapshot.offsetMs = project.offsetMs;
    snapshot.title = project.title;
    snapshot.artist = project.artist;
    return snapshot;
}

void DeskSnapshot::restoreInto(DeskProject& project) const {
    project.notes.clear();
    project.notes.reserve(notes.size());
    for (const DeskNote& note : notes)
        project.notes.append(std::make_shared<DeskNote>(note));
    project.lyrics = lyrics;
    project.lyricsMarkup = lyricsMarkup;
    project.bpm = bpm;
    project.offsetMs = offsetMs;
    project.title = title;
    project.artist = artist;
}

bool DeskSnapshot::sameAs(const DeskSnapshot& other) const {
    return notes == other.notes && lyrics == other.lyrics && lyricsMarkup == other.lyricsMarkup &&
           bpm == other.bpm && offsetMs == other.offsetMs && title == other.title && artist == other.artist;
}

void DeskUndoHistory::append(DeskSnapshot snapshot) {
    m_undo.append(std::move(snapshot));
    m_undoSerials.append(m_nextSerial++);
    // Each call adds one step, so dropping the oldest once holds the list at kMaxSteps; its serial
    // goes too, keeping both lists paired index by index.
    if (m_undo.size() > kMaxSteps) {
        m_undo.removeFirst();
        m_undoSerials.removeFirst();
    }
}

bool DeskUndoHistory::push(DeskSnapshot snapshot) {
    if (!m_undo.isEmpty() && m_undo.last().sameAs(snapshot))
        return false;
    append(std::move(snapshot));
    m_redo.clear();
    return true;
}

void DeskUndoHistory::takeBackSince(std::uint64_t mark) {
    // Serials only grow toward the end of the list, so stopping at the first one below `mark`
    // keeps every older step: serials 3, 4, 5 with mark 4 drop 5, then 4.
    while (!m_undoSerials.isEmpty() && m_undoSerials.last() >= mark) {
        m_undo.removeLast();
        m_undoSerials.removeLast();
    }
}

std::optional<DeskSnapshot> DeskUndoHistory::undo(DeskSnapshot current) {
    if (m_undo.isEmpty())
        return std::nullopt;
    DeskSnapshot restored = m_undo.takeLast();
    m_undoSerials.removeLast();
    m_redo.append(std::move(current));
    return restored;
}

std::optional<DeskSnapshot> DeskUndoHistory::redo(DeskSnapshot current) {
    if (m_redo.isEmpty())
        return std::nullopt;
    DeskSnapshot restored = m_redo.takeLast();
    // This calls append rather than push, so the remaining redo steps survive and the current
    // state still gets a fresh serial.
    append(std::move(current));
    return restored;
}

} // namespace kiv
