#pragma once

#include "core/settings/practicetime.h"

#include <QString>

#include <optional>

namespace kiv {

// Where a practice run stands. Its text form is "PracticePhase." and the value's name.
enum class PracticePhase { preparing, ready, playing, finished };

QString practicePhaseText(PracticePhase phase);

// Where a practice run stands and how it moves: its phase and position, where it started, the
// states of its end, pause and drag, the loop markers, the sung seconds and the chart's vertical
// pan. Its rules say which command applies in which state and what it leaves; the engine moves
// the players and the clock around them. Times are run seconds.
//
// UI thread, owned by the practice engine.
class RunTransport {
public:
    // The intro skip is offered while the first note is more than this far ahead, and lands
    // this far before it.
    static constexpr double kSkipOfferSec = 3.5;
    static constexpr double kSkipLeadSec = 3;
    // A drag moves the run a second per this many pixels; to the right goes back in time.
    static constexpr double kScrubPxPerSec = 140;
    // Runs that start this near 0 count as from the beginning.
    static constexpr double kFromStartSec = 0.1;

    PracticePhase phase() const { return m_phase; }
    void setPhase(PracticePhase phase) { m_phase = phase; }
    double position() const { return m_position; }
    void setPosition(double t) { m_position = t; }
    // The position moves on with the run, the sung seconds with it.
    void advanceTo(double t);
    double runStartSec() const { return m_runStartSec; }

    // Playing, neither paused nor dragged.
    bool moving() const;
    // Moving and not ending: after a wait, the run goes on.
    bool runsOn() const;
    // Playing and not paused, dragged or not: the microphone's chunks go into the take.
    bool takesVoice() const { return m_phase == PracticePhase::playing && !m_paused; }

    // A run starts at marker A, else where it stands; the states of the last run are cleared.
    // Answers the start.
    double begin();
    // Where a skip of the intro before `firstNoteSec` lands, while one is offered: the run goes
    // on and the first note is more than kSkipOfferSec ahead.
    std::optional<double> skipTarget(std::optional<double> firstNoteSec) const;

    // A is set at the position and drops a B that is not after it; B is set at a position after
    // A (or 0) only.
    void setA();
    void setB();
    void clearMarkers();
    const std::optional<double>& markerA() const { return m_markerA; }
    const std::optional<double>& markerB() const { return m_markerB; }
    // The run reached marker B.
    bool pastB() const { return m_markerB && m_position >= *m_markerB; }

    // A drag begins unless the run is finished; one in a playing run marks the run as dragged,
    // and resumes at its end unless the run was paused.
    bool beginScrub();
    // While dragged: the position within 0..totalSec. False for a move that is no number.
    bool scrubBy(double dx, double totalSec);
    bool scrubTo(double t, double totalSec);
    // The drag ends, when there was one.
    bool endScrub();
    bool scrubbing() const { return m_scrubbing; }
    bool resumeAfterScrub() const { return m_resumeAfterScrub; }
    bool scrubbedInRun() const { return m_scrubbedInRun; }

    // A pause of a playing run, a resume of a paused one.
    bool pause();
    bool resume();
    bool paused() const { return m_paused; }

    // The end begins once, not in a finished run; an early stop is such an end.
    bool beginFinish();
    bool stopEarly();
    bool finishing() const { return m_finishing; }
    bool stoppedEarly() const { return m_stoppedEarly; }
    void markGuideEnded() { m_guideEnded = true; }
    bool guideEnded() const { return m_guideEnded; }
    // Where the score of an ended run stops: an early stop where it stopped (at most B), else
    // at B, else at the guide's end; none for a run that ran out otherwise.
    std::optional<double> scoreToSec() const;
    // Without markers, from the start and never dragged.
    bool unmarkedFromTheStart() const;

    // The sung seconds, and the last time they count from.
    const SungClock& sungClock() const { return m_sungClock; }
    void setSungFrom(double t) { m_sungClock.setLast(t); }

    // The states of a run cleared; a retry stands at A, else at the run's start; a reset to
    // the start drops the markers. Both make the run ready.
    void clearRun();
    void retry();
    void restart();

    // The chart's vertical pan within -limit..limit; true when it changed.
    bool panBy(double dy, double limit);
    bool resetPan();
    double vPan() const { return m_vPan; }

private:
    PracticePhase m_phase = PracticePhase::preparing;
    double m_position = 0;
    double m_runStartSec = 0;
    bool m_finishing = false;
    bool m_paused = false;
    bool m_scrubbing = false;
    bool m_resumeAfterScrub = false;
    bool m_scrubbedInRun = false;
    bool m_guideEnded = false;
    bool m_stoppedEarly = false;
    std::optional<double> m_markerA;
    std::optional<double> m_markerB;
    SungClock m_sungClock;
    double m_vPan = 0;
};

} // namespace kiv
