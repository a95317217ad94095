#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kiv {

// What the note field shows for one note of a run. One byte; the painter draws the two passes as
// passed and the rest like an unmarked note.
enum class NoteVerdict : std::uint8_t {
    none = 0,            // not yet ended, not yet judged, or forgotten
    provisionalPass = 1, // judged from the audio heard so far
    provisionalMiss = 2,
    finalPass = 3, // every sample that can matter has been heard
    finalMiss = 4,
};

// The live verdicts of a run's notes, updated incrementally on every display frame by the same
// rule as Scorer::score, so that the marks agree with the final result. A note that has just
// ended is judged provisionally from what was heard; once every sample that can matter for it can
// exist, the verdict is final, and it is only judged again when samples inside its span are added
// or changed. Times are seconds: note times on the notes' own scale, sample times on the run's
// time line (note time + offset). UI thread; allocates nothing per frame once its window buffer
// has grown to the size of a note's samples.
class PassedNotes {
public:
    // Notes starting before the playhead by more than this (plus the longest note) are never
    // visited again, so a frame costs only the notes of the last few seconds.
    static constexpr double kLookBackSec = 8.0;
    // The live window looks at no more samples than this from the end of the list (about three
    // minutes of frames at 21.5 a second), and no further back than this before a note's span.
    static constexpr int kLiveWindowSamples = 4000;
    static constexpr double kLiveWindowLeadSec = 1.0;

    PassedNotes(std::vector<NoteEvent> notes, const Difficulty& difficulty);

    // One display frame. `octaveFree` is used as given (the caller adds the level's own octave
    // freedom); `samples` is the run's growing list, appended in time order except for rewrites,
    // which the caller reports through lowerDirtyFrom; `offset` is added to note times before they
    // meet sample times; `fromSec` is where the run began; `now` is the playhead on the notes'
    // scale; `heardUntil` is the latest sample time that can already exist.
    void update(bool octaveFree, std::span<const PitchSample> samples, double offset, double fromSec,
                double now, double heardUntil);

    // Forgets every verdict and live mark: after a scrub, an offset change, new loop markers.
    void invalidate();
    // As invalidate, and the whole sample list is taken as new at the next update (a restart).
    void reset();

    // The caller rewrote a stored sample at `time` (the octave guard's edits): the final verdicts
    // of notes whose judged span reaches that far are reopened at the next update.
    void lowerDirtyFrom(double time);

    // The live mark of note `index`, set when the playhead leaves it: whether its live indicator
    // was on then. A provisional verdict falls back on it while too little has been heard. An
    // index out of range is ignored.
    void setLiveHit(std::size_t index, bool hit);

    const std::vector<NoteEvent>& notes() const { return m_notes; }
    const Difficulty& difficulty() const { return m_difficulty; }
    // One per note, in the order of notes().
    std::span<const NoteVerdict> verdicts() const { return m_verdicts; }
    std::span<const std::uint8_t> liveHits() const { return m_liveHits; }
    // How many samples of the caller's list have been seen.
    std::size_t consumed() const { return m_consumed; }
    // The earliest time of a sample added or changed since the last update; +inf when none.
    double dirtyFrom() const { return m_dirtyFrom; }

private:
    void forgetAnswers();
    // The samples that can matter for `note`, sorted by time, into m_window: every sample of
    // the list (full), or only those of its tail (live).
    void collect(const NoteEvent& note, std::span<const PitchSample> samples, double offset, double radius,
                 bool live);

    std::vector<NoteEvent> m_notes;
    Difficulty m_difficulty;
    std::vector<NoteVerdict> m_verdicts;
    std::vector<std::uint8_t> m_liveHits;
    std::vector<std::size_t> m_order; // the sung notes' indices by start time, ties by index
    double m_maxDur = 0;              // the longest sung note
    // NaN differs from every value, so the first update always starts afresh.
    double m_lastOffset = std::numeric_limits<double>::quiet_NaN();
    bool m_lastOctaveFree = false;
    double m_lastFrom = std::numeric_limits<double>::quiet_NaN();
    std::size_t m_consumed = 0;
    double m_dirtyFrom = std::numeric_limits<double>::infinity();
    std::vector<PitchSample> m_window; // reused for every judgement
};

} // namespace kiv
