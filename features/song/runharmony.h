#pragma once

#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/harmonyplan.h"
#include "core/scoring/harmonyscorer.h"

#include <QString>

#include <optional>
#include <span>

namespace kiv {

// A harmony run of the practice engine: the singer follows the chords of the accompaniment
// instead of the notes. It holds the task, the chord windows the notes form, the window at the
// playhead with the pitch classes to sing in it and the degree of the live pitch there, and the
// report of the run's end. Times are note times (run seconds less the note offset). UI thread,
// owned by the practice engine; without a task it holds nothing and is never asked.
class RunHarmony {
public:
    // Below this level a voiced frame is taken for the room, not the singer.
    static constexpr double kMinLiveLevel = 0.012;

    // The plan is made from `notes` (run seconds) when there is a task.
    RunHarmony(std::optional<HarmonyTask> task, std::span<const NoteEvent> notes);
    // The window at the playhead points into the plan.
    RunHarmony(const RunHarmony&) = delete;
    RunHarmony& operator=(const RunHarmony&) = delete;

    bool active() const { return m_plan.has_value(); }

    // The window at `t` and whether `pitch` is one of the tones asked for in it, within the
    // level's live tolerance of a chord tone; the degree of the pitch in the window goes with it.
    // `level` is the frame's; none for a stored run, whose samples were voiced when stored.
    bool judge(double t, std::optional<double> pitch, std::optional<double> level,
               const Difficulty& difficulty);
    // The run's report, window by window; the run's score when it counted a window.
    std::optional<ScoreResult> score(std::span<const PitchSample> samples, const Difficulty& difficulty,
                                     std::optional<double> toSec, double fromSec, double offsetSec);
    // The latest end of the windows; minus infinity without any.
    double endSec() const;

    void clearReport() { m_report.reset(); }
    // The report, the window, its pitch classes and the degree go.
    void clearMarks();

    const std::optional<HarmonyTask>& task() const { return m_task; }
    const HarmonyPlan* plan() const { return m_plan ? &*m_plan : nullptr; }
    const std::optional<HarmonyReport>& report() const { return m_report; }
    const ChordWindow* window() const { return m_window; }
    const PitchClassSet& targets() const { return m_targets; }
    const std::optional<QString>& degreeLabel() const { return m_degreeLabel; }

private:
    std::optional<HarmonyTask> m_task;
    std::optional<HarmonyPlan> m_plan;
    std::optional<HarmonyReport> m_report;
    const ChordWindow* m_window = nullptr; // in m_plan
    PitchClassSet m_targets;
    std::optional<QString> m_degreeLabel;
};

} // namespace kiv
