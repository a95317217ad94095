/*
 * Judges a harmony run. The constructor builds a chord-window plan from the notes only when there
 * is a task. judge follows the window at the playhead, rebuilds that window's target pitch classes
 * only when the window changes, and tests the live pitch against the nearest target. score hands
 * all samples to HarmonyScorer and keeps the report. judge and score dereference the plan and the
 * task, so callers must check active() first.
 */
#include "features/song/runharmony.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kiv {

namespace {

// The live tolerance of a chord tone, by the level's name; stricter than the notes' own.
double chordToneToleranceCents(const Difficulty& difficulty) {
    if (difficulty.name == QStringLiteral("Очень легко"))
        return 70;
    if (difficulty.name == QStringLiteral("Легко"))
        return 60;
    if (difficulty.name == QStringLiteral("Средне"))
        return 45;
    // Any other name, including one that matches no level, gets the strictest tolerance of 35
    // cents.
    return 35;
}

// Semitones between a pitch and the nearest pitch of a class, in any octave: 0..6.
double circularDistance(double midi, int pc) {
    // The inner fmod is negative for a pitch below the class, so 12 is added before reducing
    // again. For example, midi 59.5 and pc 0 give q = 11.5 and a distance of 0.5.
    const double q = std::fmod(std::fmod(midi - pc, 12.0) + 12.0, 12.0);
    return std::min(q, 12.0 - q);
}

} // namespace

RunHarmony::RunHarmony(std::optional<HarmonyTask> task, std::span<const NoteEvent> notes)
    : m_task(std::move(task)) {
    if (m_task)
        m_plan.emplace(HarmonyPlan::fromNotes(notes));
}

bool RunHarmony::judge(double t, std::optional<double> pitch, std::optional<double> level,
                       const Difficulty& difficulty) {
    const ChordWindow* window = m_plan->windowAt(t);
    // The window pointers are compared, so frames inside one window reuse the cached targets.
    if (window != m_window) {
        m_window = window;
        m_targets = window ? harmonyTargets(*window, *m_task, m_task->goalForWindow(window->index), *m_plan)
                           : PitchClassSet{};
    }
    // A missing level, as in a stored run, skips the loudness test. An unvoiced frame, a quiet
    // frame or an empty target set clears the degree and counts as off.
    if (!pitch || (level && *level < kMinLiveLevel) || m_targets.empty()) {
        m_degreeLabel.reset();
        return false;
    }
    double nearest = std::numeric_limits<double>::infinity();
    for (const int pc : m_targets)
        nearest = std::min(nearest, circularDistance(*pitch, pc));
    if (window)
        m_degreeLabel = degreeName(window->degreeOf(*pitch));
    else
        m_degreeLabel.reset();
    // Cents become semitones here. With 45 cents, a pitch 0.4 semitones from the nearest target
    // passes and one 0.5 away fails.
    return nearest <= chordToneToleranceCents(difficulty) / 100;
}

std::optional<ScoreResult> RunHarmony::score(std::span<const PitchSample> samples,
                                             const Difficulty& difficulty, std::optional<double> toSec,
                                             double fromSec, double offsetSec) {
    // The report is kept even when no window was counted, so report() can still show it.
    m_report = HarmonyScorer::score(*m_plan, samples, difficulty, *m_task, toSec, fromSec, offsetSec);
    // A run that reached no counted window has no score to show.
    if (m_report->counted > 0)
        return m_report->toScoreResult();
    return std::nullopt;
}

double RunHarmony::endSec() const {
    // Starting at minus infinity lets the first window's end win. With no plan or no windows the
    // result stays at minus infinity.
    double end = -std::numeric_limits<double>::infinity();
    if (m_plan)
        for (const ChordWindow& window : m_plan->windows())
            end = std::max(end, window.end);
    return end;
}

void RunHarmony::clearMarks() {
    // A null window makes the next judge see a change and rebuild the targets, even when the
    // playhead is still in the same window.
    m_report.reset();
    m_window = nullptr;
    m_targets = PitchClassSet{};
    m_degreeLabel.reset();
}

} // namespace kiv
