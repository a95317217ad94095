#include "passednotes.h"

#include "core/scoring/scorer.h"

#include <algorithm>
#include <optional>

namespace kiv {

namespace {

// Widens a note's sample window and the test of a final verdict against rewritten samples, so
// that a sample on the very edge is never lost to rounding.
constexpr double kEdgeSlackSec = 1e-6;

// A provisional verdict is computed only once this much of the note has been heard: three check
// steps, computed as that product (the comparison is on that double).
constexpr double kLiveMinHeardSec = 3 * Scorer::kCheckStepSec;

} // namespace

PassedNotes::PassedNotes(std::vector<NoteEvent> notes, const Difficulty& difficulty)
    : m_notes(std::move(notes)), m_difficulty(difficulty), m_verdicts(m_notes.size(), NoteVerdict::none),
      m_liveHits(m_notes.size(), 0) {
    for (std::size_t i = 0; i < m_notes.size(); ++i) {
        if (m_notes[i].notSung)
            continue;
        m_order.push_back(i);
        m_maxDur = std::max(m_maxDur, m_notes[i].end - m_notes[i].start);
    }
    std::stable_sort(m_order.begin(), m_order.end(),
                     [this](std::size_t a, std::size_t b) { return m_notes[a].start < m_notes[b].start; });
}

void PassedNotes::update(bool octaveFree, std::span<const PitchSample> samples, double offset, double fromSec,
                         double now, double heardUntil) {
    // "!=" is true against the NaN of a first update.
    if (offset != m_lastOffset || octaveFree != m_lastOctaveFree || fromSec != m_lastFrom) {
        forgetAnswers();
        m_lastOffset = offset;
        m_lastOctaveFree = octaveFree;
        m_lastFrom = fromSec;
    }
    if (samples.size() < m_consumed) {
        invalidate();
        m_consumed = 0;
    }
    for (std::size_t i = m_consumed; i < samples.size(); ++i)
        m_dirtyFrom = std::min(m_dirtyFrom, samples[i].time);
    m_consumed = samples.size();

    const double radius = std::max(m_difficulty.radiusSec, Scorer::kCheckStepSec);
    const double need = m_difficulty.holdFractionNeeded;
    const double oldest = now - kLookBackSec - m_maxDur;
    auto it = std::partition_point(m_order.begin(), m_order.end(),
                                   [&](std::size_t i) { return m_notes[i].start < oldest; });
    for (; it != m_order.end(); ++it) {
        const std::size_t index = *it;
        const NoteEvent& note = m_notes[index];
        NoteVerdict& verdict = m_verdicts[index];
        if (note.start > now)
            break;
        if (note.end > now) {
            verdict = NoteVerdict::none;
            continue;
        }
        const double judgedEnd = note.end + offset + radius;
        const bool isFinal = verdict == NoteVerdict::finalPass || verdict == NoteVerdict::finalMiss;
        if (isFinal && m_dirtyFrom > judgedEnd + kEdgeSlackSec)
            continue;

        if (judgedEnd > heardUntil) {
            const double spanStart = std::max(note.start + offset, fromSec);
            std::optional<double> fraction;
            if (heardUntil - radius - spanStart >= kLiveMinHeardSec) {
                collect(note, samples, offset, radius, true);
                fraction = Scorer::holdFraction(note, m_window, m_difficulty, octaveFree, fromSec, offset,
                                                heardUntil - radius);
            }
            const bool pass = fraction ? *fraction >= need : m_liveHits[index] != 0;
            verdict = pass ? NoteVerdict::provisionalPass : NoteVerdict::provisionalMiss;
        } else {
            collect(note, samples, offset, radius, false);
            const std::optional<double> fraction =
                Scorer::holdFraction(note, m_window, m_difficulty, octaveFree, fromSec, offset);
            verdict = fraction && *fraction >= need ? NoteVerdict::finalPass : NoteVerdict::finalMiss;
        }
    }
    m_dirtyFrom = std::numeric_limits<double>::infinity();
}

void PassedNotes::invalidate() {
    forgetAnswers();
    std::fill(m_liveHits.begin(), m_liveHits.end(), 0);
}

void PassedNotes::reset() {
    invalidate();
    m_consumed = 0;
}

void PassedNotes::lowerDirtyFrom(double time) {
    m_dirtyFrom = std::min(m_dirtyFrom, time);
}

void PassedNotes::setLiveHit(std::size_t index, bool hit) {
    if (index < m_liveHits.size())
        m_liveHits[index] = hit ? 1 : 0;
}

void PassedNotes::forgetAnswers() {
    std::fill(m_verdicts.begin(), m_verdicts.end(), NoteVerdict::none);
    m_dirtyFrom = std::numeric_limits<double>::infinity();
}

void PassedNotes::collect(const NoteEvent& note, std::span<const PitchSample> samples, double offset,
                          double radius, bool live) {
    const double lo = note.start + offset - radius - kEdgeSlackSec;
    const double hi = note.end + offset + radius + kEdgeSlackSec;
    std::size_t first = 0;
    if (live) {
        // Back from the end over at most kLiveWindowSamples samples; the sample that stops the
        // walk (too early, or one too many) is not taken.
        first = samples.size();
        const double stopBefore = lo - kLiveWindowLeadSec;
        for (int passed = 0;
             first > 0 && passed < kLiveWindowSamples && samples[first - 1].time >= stopBefore; ++passed)
            --first;
    }
    m_window.clear();
    for (std::size_t i = first; i < samples.size(); ++i)
        if (lo <= samples[i].time && samples[i].time <= hi)
            m_window.push_back(samples[i]);
    // The list is appended in time order, so the window almost always is sorted already; only a
    // list that went back in time (a scrub) needs the stable sort.
    if (!std::is_sorted(m_window.begin(), m_window.end(), PitchSample::earlier))
        std::stable_sort(m_window.begin(), m_window.end(), PitchSample::earlier);
}

} // namespace kiv
