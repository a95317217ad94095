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

bool DeskUndoHistory::push(DeskSnapshot snapshot) {
    if (!m_undo.isEmpty() && m_undo.last().sameAs(snapshot))
        return false;
    m_undo.append(std::move(snapshot));
    if (m_undo.size() > kMaxSteps)
        m_undo.removeFirst();
    m_redo.clear();
    return true;
}

void DeskUndoHistory::takeBackNewest() {
    if (!m_undo.isEmpty())
        m_undo.removeLast();
}

std::optional<DeskSnapshot> DeskUndoHistory::undo(DeskSnapshot current) {
    if (m_undo.isEmpty())
        return std::nullopt;
    DeskSnapshot restored = m_undo.takeLast();
    m_redo.append(std::move(current));
    return restored;
}

std::optional<DeskSnapshot> DeskUndoHistory::redo(DeskSnapshot current) {
    if (m_redo.isEmpty())
        return std::nullopt;
    DeskSnapshot restored = m_redo.takeLast();
    m_undo.append(std::move(current));
    if (m_undo.size() > kMaxSteps)
        m_undo.removeFirst();
    return restored;
}

} // namespace kiv
