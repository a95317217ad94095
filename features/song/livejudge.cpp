/*
 * Holds a run's live state beside a PassedNotes that owns the notes and the level. `judge` or
 * `setOnPitch` sets the verdict, `latch` turns it into the hit indicator and hands each note left
 * its live mark, and `show` smooths the displayed pitch.
 */
#include "features/song/livejudge.h"

#include "core/music/notenames.h"

#include <cmath>
#include <utility>

namespace kiv {

namespace {

// Smaller changes of the shown pitch glide 30 % of the way per frame; larger ones jump.
constexpr double kSmoothJumpSemitones = 3;
constexpr double kSmoothShare = 0.3;

} // namespace

LiveJudge::LiveJudge(std::vector<NoteEvent> notes, const Difficulty& difficulty)
    : m_passed(std::move(notes), difficulty) {}

std::optional<std::size_t> LiveJudge::noteAt(double t) const {
    const std::vector<NoteEvent>& notes = m_passed.notes();
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NoteEvent& note = notes[i];
        if (note.notSung)
            continue;
        // Because notes are sorted by start, the first sung note beginning after `t` ends the
        // search. Each note covers [start, end): notes 1–2 and 3–4 give none at t = 2.5.
        if (note.start > t)
            return std::nullopt;
        if (t < note.end)
            return i;
    }
    return std::nullopt;
}

void LiveJudge::judge(std::optional<double> pitch, std::optional<std::size_t> n, bool octaveFree) {
    // The tolerance in cents over 100 gives semitones, so 50 cents allows 0.5.
    m_onPitch = pitch && n &&
                semitoneDistance(octaveFree, *pitch, m_passed.notes()[*n].midi) <=
                    m_passed.difficulty().toleranceCents / 100;
}

void LiveJudge::latch(std::optional<std::size_t> n, double now) {
    if (n != m_lastSampleNote) {
        // This is written before m_hitLatch is recomputed, so the note left keeps the state from
        // the previous sample.
        if (m_lastSampleNote)
            m_passed.setLiveHit(*m_lastSampleNote, m_hitLatch);
        m_lastSampleNote = n;
    }
    if (m_onPitch && n) {
        m_hitNote = n;
        m_hitAtSec = now;
    }
    const double since = now - m_hitAtSec;
    // `since >= 0` drops a hit stamped after `now`. A hit at 10.00 s stays lit up to 10.15 s.
    m_hitLatch = n && n == m_hitNote && since >= 0 && since <= kHitLatchSec;
}

void LiveJudge::clearLatch() {
    m_hitLatch = false;
    m_hitNote.reset();
    m_lastSampleNote.reset();
}

void LiveJudge::show(std::optional<double> pitch) {
    m_displayPitch = pitch;
    if (!m_displayPitch)
        m_smoothPitch.reset();
    else if (!m_smoothPitch || std::abs(*m_smoothPitch - *m_displayPitch) > kSmoothJumpSemitones)
        m_smoothPitch = m_displayPitch;
    else
        m_smoothPitch = *m_smoothPitch + (*m_displayPitch - *m_smoothPitch) * kSmoothShare;
}

void LiveJudge::clearLive() {
    m_target.reset();
    m_onPitch = false;
    m_displayPitch.reset();
    m_smoothPitch.reset();
}

} // namespace kiv
