// A harmony run: the singer follows the chords of the accompaniment instead of the notes. The tick
// tells whether the live pitch is one of the tones asked for in the chord at the playhead and
// which degree of that chord it is; the end of the run scores chord window by chord window.
#include "core/scoring/harmonyscorer.h"
#include "features/song/practicecontroller.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

namespace {

// Below this level a voiced frame is taken for the room, not the singer.
constexpr double kMinLiveLevel = 0.012;

// The live tolerance of a chord tone, by the level's name; stricter than the notes' own.
double liveToleranceCents(const Difficulty& difficulty) {
    if (difficulty.name == QStringLiteral("Очень легко"))
        return 70;
    if (difficulty.name == QStringLiteral("Легко"))
        return 60;
    if (difficulty.name == QStringLiteral("Средне"))
        return 45;
    return 35;
}

// Semitones between a pitch and the nearest pitch of a class, in any octave: 0..6.
double circularDistance(double midi, int pc) {
    const double q = std::fmod(std::fmod(midi - pc, 12.0) + 12.0, 12.0);
    return std::min(q, 12.0 - q);
}

} // namespace

void PracticeController::tickHarmony() {
    if (!m_harmony || !m_harmonyPlan)
        return;
    const ChordWindow* window = m_harmonyPlan->windowAt(m_position - m_run.offsetSec());
    if (window != m_chordWindow) {
        m_chordWindow = window;
        m_targetPcs = window ? harmonyTargets(*window, *m_harmony, m_harmony->goalForWindow(window->index),
                                              *m_harmonyPlan)
                             : PitchClassSet{};
    }
    // A stored run has no live level: its samples were voiced when they were stored.
    if (!m_livePitch || (!m_replay && m_liveLevel < kMinLiveLevel) || m_targetPcs.empty()) {
        m_judge.setOnPitch(false);
        m_degreeLabel.reset();
        return;
    }
    double nearest = std::numeric_limits<double>::infinity();
    for (const int pc : m_targetPcs)
        nearest = std::min(nearest, circularDistance(*m_livePitch, pc));
    m_judge.setOnPitch(nearest <= liveToleranceCents(m_run.difficulty()) / 100);
    if (window)
        m_degreeLabel = degreeName(window->degreeOf(*m_livePitch));
    else
        m_degreeLabel.reset();
}

void PracticeController::scoreHarmony() {
    m_harmonyReport = HarmonyScorer::score(*m_harmonyPlan, m_trail.samples(), m_run.difficulty(), *m_harmony,
                                           scoreToSec(), m_runStartSec, m_run.offsetSec());
    // A run that reached no counted window has no score to show.
    if (m_harmonyReport->counted > 0)
        m_result = m_harmonyReport->toScoreResult();
    else
        m_result.reset();
}

double PracticeController::harmonyEndSec() const {
    double end = -std::numeric_limits<double>::infinity();
    if (m_harmonyPlan)
        for (const ChordWindow& window : m_harmonyPlan->windows())
            end = std::max(end, window.end);
    return end;
}

void PracticeController::clearHarmonyMarks() {
    m_harmonyReport.reset();
    m_chordWindow = nullptr;
    m_targetPcs = PitchClassSet{};
    m_degreeLabel.reset();
}

} // namespace kiv
