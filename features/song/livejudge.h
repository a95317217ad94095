#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/passednotes.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kiv {

// The live verdicts of a run while it plays: the note at the playhead, whether the live pitch is
// on the note under the newest sample, the hit indicator that stays lit a moment after it, the
// shown pitch smoothed from frame to frame, and the verdicts of the notes passed. Notes are named
// by their index; times are on the notes' scale (run seconds less the note offset) unless said
// otherwise. UI thread, owned by the practice engine.
class LiveJudge {
public:
    // The hit indicator stays lit this long after the last tick on pitch.
    static constexpr double kHitLatchSec = 0.15;

    // `notes` sorted by start.
    LiveJudge(std::vector<NoteEvent> notes, const Difficulty& difficulty);

    // The sung note under `t`; none between notes and before the first.
    std::optional<std::size_t> noteAt(double t) const;
    // The note at the playhead `t`.
    void aimAt(double t) { m_target = noteAt(t); }

    // The live pitch against note `n` (the one under the newest sample), within the level's
    // tolerance; `octaveFree` when octaves do not count.
    void judge(std::optional<double> pitch, std::optional<std::size_t> n, bool octaveFree);
    // A verdict made elsewhere (a harmony run judges chord tones, not notes).
    void setOnPitch(bool on) { m_onPitch = on; }
    // The hit indicator at run time `now` with note `n` under the newest sample; the note that
    // sample leaves keeps its indicator's last state as its live mark.
    void latch(std::optional<std::size_t> n, double now);
    void clearLatch();
    // The pitch to show: changes of up to 3 semitones glide 30 % of the way per frame,
    // larger ones jump there.
    void show(std::optional<double> pitch);

    // The target, the verdict and the shown pitch go; the passed notes stay.
    void clearLive();

    PassedNotes& passed() { return m_passed; }
    const PassedNotes& passed() const { return m_passed; }
    const std::optional<std::size_t>& target() const { return m_target; }
    bool onPitch() const { return m_onPitch; }
    bool hitLatch() const { return m_hitLatch; }
    const std::optional<std::size_t>& hitNote() const { return m_hitNote; }
    double hitAtSec() const { return m_hitAtSec; }
    const std::optional<std::size_t>& lastSampleNote() const { return m_lastSampleNote; }
    const std::optional<double>& displayPitch() const { return m_displayPitch; }
    const std::optional<double>& smoothPitch() const { return m_smoothPitch; }

private:
    PassedNotes m_passed; // holds the notes and the level
    std::optional<std::size_t> m_target;
    bool m_onPitch = false;
    bool m_hitLatch = false;
    std::optional<std::size_t> m_hitNote;
    double m_hitAtSec = 0; // run seconds
    std::optional<std::size_t> m_lastSampleNote;
    std::optional<double> m_displayPitch;
    std::optional<double> m_smoothPitch;
};

} // namespace kiv
