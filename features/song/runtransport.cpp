/*
 * Holds the rules of a practice run's transport. Each command checks the phase and flags, and
 * returns false when it does not apply, leaving the state unchanged, so the engine can tell
 * whether to act. begin clears the end flags of the last run and starts the sung clock at the
 * start point. advanceTo moves the position and the clock together. clearRun, retry and restart
 * bring the run back toward ready. scoreToSec reads the early-stop flag, marker B and the guide's
 * end, in that order.
 */
#include "features/song/runtransport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

QString practicePhaseText(PracticePhase phase) {
    switch (phase) {
    case PracticePhase::preparing:
        return QStringLiteral("PracticePhase.preparing");
    case PracticePhase::ready:
        return QStringLiteral("PracticePhase.ready");
    case PracticePhase::playing:
        return QStringLiteral("PracticePhase.playing");
    case PracticePhase::finished:
        return QStringLiteral("PracticePhase.finished");
    }
    // Reached only for a value outside the four named phases; the text is then empty.
    return {};
}

void RunTransport::advanceTo(double t) {
    m_position = t;
    m_sungClock.step(t);
}

bool RunTransport::moving() const {
    return m_phase == PracticePhase::playing && !m_paused && !m_scrubbing;
}

bool RunTransport::runsOn() const {
    return moving() && !m_finishing;
}

double RunTransport::begin() {
    m_finishing = false;
    m_paused = false;
    m_scrubbedInRun = false;
    m_guideEnded = false;
    m_stoppedEarly = false;
    // Marker A wins; without it the run starts wherever the position stands, for instance after a
    // drag.
    const double s = m_markerA.value_or(m_position);
    m_runStartSec = s;
    m_position = s;
    m_sungClock.begin(s);
    return s;
}

// Not while a run ends: its phase stays `playing` through the end's waits, and a skip then would
// move the finished run and pad its take with silence.
std::optional<double> RunTransport::skipTarget(std::optional<double> firstNoteSec) const {
    // The negated comparison also turns down a position that is no number. With the first note at
    // 10 s, the skip is offered while the position is below 6.5 and lands at 7.
    if (!firstNoteSec || !runsOn() || !(m_position < *firstNoteSec - kSkipOfferSec))
        return std::nullopt;
    return *firstNoteSec - kSkipLeadSec;
}

void RunTransport::setA() {
    m_markerA = m_position;
    // Dropping a B at or before the new A keeps the rule that B, when set, lies after A.
    if (m_markerB && *m_markerB <= *m_markerA)
        m_markerB.reset();
}

void RunTransport::setB() {
    // Without A, B only has to lie after 0; a press at or before A changes nothing.
    if (m_position > m_markerA.value_or(0.0))
        m_markerB = m_position;
}

void RunTransport::clearMarkers() {
    m_markerA.reset();
    m_markerB.reset();
}

bool RunTransport::beginScrub() {
    if (m_phase == PracticePhase::finished)
        return false;
    const bool playing = m_phase == PracticePhase::playing;
    // A drag in a playing run makes unmarkedFromTheStart false until the next begin.
    if (playing)
        m_scrubbedInRun = true;
    m_scrubbing = true;
    // A drag made while paused leaves the run paused after endScrub.
    m_resumeAfterScrub = playing && !m_paused;
    return true;
}

bool RunTransport::scrubBy(double dx, double totalSec) {
    if (!m_scrubbing || !std::isfinite(dx))
        return false;
    // At 140 px per second, a 280 px drag to the right moves back 2 s; a negative totalSec narrows
    // the range to 0..0.
    m_position = std::clamp(m_position - dx / kScrubPxPerSec, 0.0, std::max(0.0, totalSec));
    return true;
}

bool RunTransport::scrubTo(double t, double totalSec) {
    if (!m_scrubbing || !std::isfinite(t))
        return false;
    m_position = std::clamp(t, 0.0, std::max(0.0, totalSec));
    return true;
}

bool RunTransport::endScrub() {
    if (!m_scrubbing)
        return false;
    m_scrubbing = false;
    return true;
}

bool RunTransport::pause() {
    if (m_phase != PracticePhase::playing || m_paused)
        return false;
    m_paused = true;
    return true;
}

bool RunTransport::resume() {
    if (m_phase != PracticePhase::playing || !m_paused)
        return false;
    m_paused = false;
    return true;
}

bool RunTransport::beginFinish() {
    // A second call returns false until clearRun or begin clears the flag.
    if (m_phase == PracticePhase::finished || m_finishing)
        return false;
    m_finishing = true;
    return true;
}

// A run that is ending already ends as it began.
bool RunTransport::stopEarly() {
    // This only sets the flag that scoreToSec reads; the end itself is started through
    // beginFinish.
    if (m_phase == PracticePhase::finished || m_finishing)
        return false;
    m_stoppedEarly = true;
    return true;
}

std::optional<double> RunTransport::scoreToSec() const {
    // With the position at 40 and B at 30 this gives 30; without B, the infinity leaves the
    // position.
    if (m_stoppedEarly)
        return std::min(m_position, m_markerB.value_or(std::numeric_limits<double>::infinity()));
    if (m_markerB)
        return m_markerB;
    if (m_guideEnded)
        return m_position;
    return std::nullopt;
}

bool RunTransport::unmarkedFromTheStart() const {
    // A start up to 0.1 s counts as 0, so a start at 0.05 still qualifies.
    return !m_markerA && !m_markerB && m_runStartSec <= kFromStartSec && !m_scrubbedInRun;
}

void RunTransport::clearRun() {
    m_finishing = false;
    m_paused = false;
    m_stoppedEarly = false;
    // The position, the guide-end flag and the dragged flag are left alone; begin clears the last
    // two.
    m_sungClock.reset();
}

void RunTransport::retry() {
    // A marker set during the run wins over the run's recorded start.
    m_position = m_markerA.value_or(m_runStartSec);
    m_phase = PracticePhase::ready;
}

void RunTransport::restart() {
    m_markerA.reset();
    m_markerB.reset();
    m_position = 0;
    m_runStartSec = 0;
    m_phase = PracticePhase::ready;
}

bool RunTransport::panBy(double dy, double limit) {
    // This turns down a zero, negative or NaN limit, as well as a move that is no number.
    if (!(limit > 0) || !std::isfinite(dy))
        return false;
    const double next = std::clamp(m_vPan + dy, -limit, limit);
    // At the edge, a further push clamps to the same value and reports no change.
    if (next == m_vPan)
        return false;
    m_vPan = next;
    return true;
}

bool RunTransport::resetPan() {
    if (m_vPan == 0)
        return false;
    m_vPan = 0;
    return true;
}

} // namespace kiv
