#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"

#include <optional>
#include <span>
#include <vector>

namespace kiv {

// Whether the drawn voice line has a gap between two points sung at `prevT` and `t` (seconds,
// either order): more than 0.16 s apart. The same rule restarts the octave fold.
bool voiceLineBreaks(double prevT, double t);

// Chooses, for each point of the sung line, the whole number of octaves k by which it is drawn
// shifted (at midi - 12k), so that a part sung in another octave runs beside its notes. Only
// drawing uses it; scoring never does. Note times are on the notes' scale; a sample's time is
// turned into note time by subtracting the caller's offset. Immutable after construction, any
// thread; allocates nothing.
class SmartOctaveFold {
public:
    // Points within this much of a note's sounding time are folded towards it.
    static constexpr double kWindowSec = 0.15;
    // Beyond this residual (semitones) a change by one octave is held back, so that a point half
    // way between two octaves does not flip the line.
    static constexpr double kHysteresisSemitones = 5;

    // The notes that are sung, sorted by start and then by MIDI number.
    explicit SmartOctaveFold(std::span<const NoteEvent> notes);

    // No sung note was kept: every fold keeps the previous k.
    bool isEmpty() const { return m_notes.empty(); }

    // k for a pitch `midi` sung at note time `t`; `prevK` is the previous point's k, or none at
    // the start of a line.
    int foldK(std::optional<int> prevK, double midi, double t) const;

    // out[i] = k of samples[i] for every sample, the line restarting at each voice-line break.
    // `out` holds at least as many entries as `samples`; the others are left alone, so a caller
    // can keep one growing buffer. `offset` is subtracted from sample times.
    void foldTrail(std::span<const PitchSample> samples, std::span<int> out, double offset) const;

    // k of the newest live pitch `midi` at sample time `t`, continuing the last unbroken run of
    // `recent` (the last stored samples, oldest first).
    int liveK(std::span<const PitchSample> recent, double midi, double t, double offset) const;

    const std::vector<NoteEvent>& notes() const { return m_notes; }

private:
    std::vector<NoteEvent> m_notes;
    double m_maxDur = 0; // the longest kept note
};

} // namespace kiv
