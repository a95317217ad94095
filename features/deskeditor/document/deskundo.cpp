#include "deskundo.h"

namespace kiv {

DeskSnapshot DeskSnapshot::of(const DeskProject& project) {
    DeskSnapshot snapshot;
    snapshot.notes.reserve(project.notes.size());
    for (const auto& note : project.notes) snapshot.notes.append(*note);
    snapshot.lyrics = project.lyrics;
    snapshot.lyricsMarkup = project.lyricsMarkup;
    snapshot.bpm = project.bpm;
    snapshot.offsetMs = project.offsetMs;
    snapshot.title = project.title;
    snapshot.artist = project.artist;
    return snapshot;
}

bool DeskSnapshot::sameAs(const DeskSnapshot& other) const {
    return notes == other.notes && lyrics == other.lyrics && lyricsMarkup == other.lyricsMarkup && bpm == other.bpm &&
           offsetMs == other.offsetMs && title == other.title && artist == other.artist;
}

bool DeskUndoHistory::push(DeskSnapshot snapshot) {
    if (!m_undo.isEmpty() && m_undo.last().sameAs(snapshot)) return false;
    m_undo.append(std::move(snapshot));
    if (m_undo.size() > kMaxSteps) m_undo.removeFirst();
    m_redo.clear();
    return true;
}

void DeskUndoHistory::takeBackNewest() {
    if (!m_undo.isEmpty()) m_undo.removeLast();
}

} // namespace kiv
