#pragma once

#include "core/audio/guideinstrument.h"
#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/smartoctavefold.h"

#include <optional>
#include <vector>

namespace kiv {

// What a practice run is set to: its notes (as prepared from the song, and on the run's time
// line), its speed, level, range, key and microphone latency, the note offset that the singer
// nudges, and the octave fold of the shown pitch. Everything but the offset is fixed when the run
// is made. Run seconds are the guide file's time line: a prepared note at t lies at t / speed, and
// is judged and drawn shifted by the offset / speed. UI thread, owned by the practice engine.
class RunSettings {
public:
    // The note offset stays within this many seconds either way.
    static constexpr double kMaxNoteOffsetSec = 5;

    // `preparedNotes` sorted by start, in song seconds with the key and the timing correction
    // applied; `loMidi` and `hiMidi` the transposed range.
    RunSettings(std::vector<NoteEvent> preparedNotes, double speed, Difficulty difficulty, int loMidi,
                int hiMidi, int transpose, double latencySec, double noteOffsetSec,
                double defaultNoteOffsetSec, std::optional<GuideInstrument> instrumentOverride, bool freeMode,
                bool recordPractice);

    bool freeMode() const { return m_freeMode; }
    bool recordPractice() const { return m_recordPractice; }
    // The live pitch is guarded against octave errors in every run but free singing.
    bool useOctaveGuard() const { return !m_freeMode; }
    // Song seconds: the guide is rendered from them.
    const std::vector<NoteEvent>& preparedNotes() const { return m_preparedNotes; }
    // Run seconds: drawn, judged and scored.
    const std::vector<NoteEvent>& notes() const { return m_notes; }
    double speed() const { return m_speed; }
    const Difficulty& difficulty() const { return m_difficulty; }
    int loMidi() const { return m_loMidi; }
    int hiMidi() const { return m_hiMidi; }
    int transpose() const { return m_transpose; }
    double latencySec() const { return m_latencySec; }
    double noteOffsetSec() const { return m_noteOffsetSec; }
    double defaultNoteOffsetSec() const { return m_defaultNoteOffsetSec; }
    const std::optional<GuideInstrument>& instrumentOverride() const { return m_instrumentOverride; }

    // The note offset on the run's time line.
    double offsetSec() const { return m_noteOffsetSec / offsetDivisor(); }
    double defaultChartOffsetSec() const { return m_defaultNoteOffsetSec / offsetDivisor(); }
    // The nudged offset less the song's own, in whole milliseconds.
    int noteShiftMs() const;

    // Moves the offset by `dx` seconds, within kMaxNoteOffsetSec; a step that is no number moves
    // nothing (answers false).
    bool nudgeNoteOffset(double dx);
    void resetNoteOffset() { m_noteOffsetSec = m_defaultNoteOffsetSec; }

    // hiMidi - loMidi + 2, within 1..127.
    double midiSpan() const;
    // The start of the first sung note, in run seconds without the offset.
    std::optional<double> firstNoteSec() const { return m_firstNoteSec; }
    // The latest end of all notes; 0 without notes.
    double lastEndSec() const { return m_lastEndSec; }
    // The latest end of the sung notes, or of all notes when none is sung; minus infinity without
    // notes. Without the offset.
    double lastJudgedEndSec() const { return m_lastJudgedEndSec; }

    // The fold of the shown pitch by the run's sung notes, made on first use: none in free
    // singing or a harmony run, or when the notes hold no sung note.
    const SmartOctaveFold* fold(bool harmonyRun) const;

private:
    // What the note offset is divided by: the speed, or 1 when the speed is 0 or below.
    double offsetDivisor() const { return m_speed > 0 ? m_speed : 1.0; }

    bool m_freeMode;
    bool m_recordPractice;
    std::vector<NoteEvent> m_preparedNotes;
    std::vector<NoteEvent> m_notes;
    // Found once: the notes never change, and the screen asks for these on every frame.
    std::optional<double> m_firstNoteSec;
    double m_lastEndSec;
    double m_lastJudgedEndSec;
    double m_speed;
    Difficulty m_difficulty;
    int m_loMidi;
    int m_hiMidi;
    int m_transpose;
    double m_latencySec;
    double m_noteOffsetSec;
    double m_defaultNoteOffsetSec;
    std::optional<GuideInstrument> m_instrumentOverride;
    mutable bool m_foldMade = false;
    mutable std::optional<SmartOctaveFold> m_fold;
};

} // namespace kiv
