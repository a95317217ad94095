/*
 * Fixes a practice run's settings at construction. The prepared notes are scaled to the run's
 * speed once, and the first sung start, last end and last judged end are found from that copy.
 * Only the note offset changes afterwards, through nudgeNoteOffset and resetNoteOffset. The octave
 * fold is built on the first fold call and cached behind a flag, so that first call's harmonyRun
 * argument decides the fold for the whole run.
 */
#include "features/song/runsettings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kiv {

namespace {

// Run seconds: the guide file's time line, at the run's speed.
std::vector<NoteEvent> atSpeed(const std::vector<NoteEvent>& notes, double speed) {
    std::vector<NoteEvent> out;
    out.reserve(notes.size());
    for (const NoteEvent& note : notes)
        out.push_back(note.scaled(speed));
    return out;
}

std::optional<double> firstSungStart(const std::vector<NoteEvent>& notes) {
    // The notes are sorted by start, so the first sung one is the earliest. The result is nullopt
    // when no note is sung.
    for (const NoteEvent& note : notes)
        if (!note.notSung)
            return note.start;
    return std::nullopt;
}

double lastEnd(const std::vector<NoteEvent>& notes) {
    // No notes gives 0 here, while lastJudgedEnd gives minus infinity.
    if (notes.empty())
        return 0;
    double end = -std::numeric_limits<double>::infinity();
    for (const NoteEvent& note : notes)
        end = std::max(end, note.end);
    return end;
}

double lastJudgedEnd(const std::vector<NoteEvent>& notes) {
    bool anySung = false;
    double end = -std::numeric_limits<double>::infinity();
    for (const NoteEvent& note : notes) {
        if (!note.notSung) {
            anySung = true;
            end = std::max(end, note.end);
        }
    }
    // When no note is sung it falls back to all notes, so a song with no sung notes still has an
    // end.
    if (!anySung)
        for (const NoteEvent& note : notes)
            end = std::max(end, note.end);
    return end;
}

} // namespace

// The initializers read m_preparedNotes and then m_notes, so those members must stay declared
// before the values derived from them.
RunSettings::RunSettings(std::vector<NoteEvent> preparedNotes, double speed, Difficulty difficulty,
                         int loMidi, int hiMidi, int transpose, double latencySec, double noteOffsetSec,
                         double defaultNoteOffsetSec, std::optional<GuideInstrument> instrumentOverride,
                         bool freeMode, bool recordPractice)
    : m_freeMode(freeMode), m_recordPractice(recordPractice), m_preparedNotes(std::move(preparedNotes)),
      m_notes(atSpeed(m_preparedNotes, speed)), m_firstNoteSec(firstSungStart(m_notes)),
      m_lastEndSec(lastEnd(m_notes)), m_lastJudgedEndSec(lastJudgedEnd(m_notes)), m_speed(speed),
      m_difficulty(std::move(difficulty)), m_loMidi(loMidi), m_hiMidi(hiMidi), m_transpose(transpose),
      m_latencySec(latencySec), m_noteOffsetSec(noteOffsetSec), m_defaultNoteOffsetSec(defaultNoteOffsetSec),
      m_instrumentOverride(instrumentOverride) {}

int RunSettings::noteShiftMs() const {
    // An offset of 0.25 s against a default of 0.2 gives 50 ms.
    return int(std::lround((m_noteOffsetSec - m_defaultNoteOffsetSec) * 1000));
}

bool RunSettings::nudgeNoteOffset(double dx) {
    if (!std::isfinite(dx))
        return false;
    // An offset of 4.8 nudged by 0.5 stops at 5.
    m_noteOffsetSec = std::clamp(m_noteOffsetSec + dx, -kMaxNoteOffsetSec, kMaxNoteOffsetSec);
    return true;
}

double RunSettings::midiSpan() const {
    // lo 60 and hi 72 give 14. A reversed range such as lo 60 and hi 58 gives 0, which is held at
    // 1.
    return double(std::clamp(m_hiMidi - m_loMidi + 2, 1, 127));
}

const SmartOctaveFold* RunSettings::fold(bool harmonyRun) const {
    // The flag, not m_fold, marks the attempt, so a run with no fold does not retry on every call.
    if (!m_foldMade) {
        m_foldMade = true;
        if (!m_freeMode && !harmonyRun) {
            SmartOctaveFold fold(m_notes);
            // An empty fold is dropped, so callers get null just as they do in free mode.
            if (!fold.isEmpty())
                m_fold.emplace(std::move(fold));
        }
    }
    return m_fold ? &*m_fold : nullptr;
}

} // namespace kiv
