#pragma once

#include <array>
#include <optional>

namespace kiv {

// Filters the live pitches of one sung phrase against octave errors of the detector (a
// subharmonic or an overtone winning for a frame or two). A jump by whole octaves that lands
// within `tolerance` of the phrase's anchor is held for up to `maxHold` frames; while it is held
// and the anchor is stable, the value to store is folded back into the anchor's octave. A jump
// that lasts a third frame is real: it becomes the anchor and the frames stored before are
// rewritten to what was sung. A return to the anchor leaves the blip folded (or folds it now).
//
// Because stored samples may change afterwards, every call leaves an edit list for the caller's
// newest stored samples: edit i (< editCount()) gives the sample editBack()[i] places back from
// the newest stored one (1 = the newest; the current frame's own sample is not stored yet) the
// pitch editMidi()[i]. Pitches are fractional MIDI numbers. One guard per run, UI thread;
// allocates nothing.
class OctaveGuard {
public:
    static constexpr int maxHold = 2;        // frames a jump is held before it is accepted
    static constexpr double tolerance = 1.5; // semitones around the anchor, or an octave of it

    OctaveGuard() = default;

    // The next voiced frame's pitch; returns the value to store for it. May leave edits.
    double push(double midi);
    // An unvoiced frame; the second in a row ends the phrase. May leave edits.
    void miss();
    // Ends the phrase now; leaves no edits.
    void gap();

    // The edits of the last call; every call starts by emptying the list.
    int editCount() const { return m_editCount; }
    const std::array<int, 3>& editBack() const { return m_editBack; }
    const std::array<double, 3>& editMidi() const { return m_editMidi; }

    // The pitch the phrase is anchored on; none between phrases.
    std::optional<double> anchor() const { return m_anchor; }
    // Confirmed by a frame near the previous anchor, or by an accepted jump.
    bool anchorStable() const { return m_anchorStable; }
    // Still the phrase's first frame.
    bool anchorFresh() const { return m_anchorFresh; }

private:
    void setAnchor(bool stable, double x);
    void endPhrase();
    void edit(int back, double midi);
    void foldPending();
    void unfoldPending();

    std::optional<double> m_anchor;
    bool m_anchorStable = false;
    bool m_anchorFresh = false;
    int m_hold = 0;   // frames spent on a pending jump, plus misses since the anchor was set
    int m_misses = 0; // consecutive unvoiced frames
    std::array<double, maxHold> m_pending{}; // raw pitches of the pending jump's frames
    int m_pendingCount = 0;
    int m_pendingK = 0; // the pending jump in octaves (+1, -1, ...)
    std::array<int, 3> m_editBack{};
    std::array<double, 3> m_editMidi{};
    int m_editCount = 0;
};

} // namespace kiv
