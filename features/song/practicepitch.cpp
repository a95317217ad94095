// The heart of a run: microphone chunks kept as the take and cut into frames, each frame's pitch
// stamped with the run time at which it was sung, guarded against octave errors and stored; the
// per-frame tick; the end of the run with its take and its score; the getters of the run.
#include "core/audio/micformat.h"
#include "core/audio/octaveguard.h"
#include "core/base/tasks.h"
#include "core/base/tempfiles.h"
#include "core/scoring/scorer.h"
#include "core/settings/appsettings.h"
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kiv {

namespace {

using practicetiming::kRecentSec;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The delay of the pipeline between the sound and its detection, besides the microphone's own.
constexpr double kPipelineDelaySec = 0.12;
constexpr double kFrameSec = micformat::kFrameSec;
// A run counts at most half an hour of practice.
constexpr double kMaxPracticeSec = 1800;
// A run this long or longer with fewer voiced frames stored than this share was not heard.
constexpr double kSilentMinSec = 5;
constexpr double kSilentShare = 0.03;
constexpr double kLessonCoverage = 0.8;

} // namespace

// --- Microphone and frames ---------------------------------------------------------------------

void PracticeController::onAudio(const QByteArray& chunk) {
    if (m_disposed)
        return;
    // Taken once for the whole chunk: its frames are either all recorded or none.
    const bool rec = m_transport.takesVoice() && !m_clock.held();
    if (rec)
        m_take.record(chunk);
    m_mic.cut(chunk, [this, rec](QByteArrayView frame, int k) { onFrame(frame, k, rec); });
}

void PracticeController::onFrame(QByteArrayView frame, int k, bool rec) {
    const std::optional<double> voiced = m_mic.hear(frame);
    if (!voiced) {
        missFrame();
        return;
    }
    double m = *voiced;
    const double level = m_mic.liveLevel();
    // A frame of a chunk that holds k more frames after it was sung k frames before the chunk
    // arrived.
    const double t = m_transport.position() - kPipelineDelaySec - m_run.latencySec() - k * kFrameSec;
    m_mic.setLiveSampleT(t);
    if (rec && t >= 0) {
        if (OctaveGuard* guard = m_mic.guard()) {
            m = guard->push(m);
            applyGuardEdits();
        }
        m_trail.push(PitchSample{t, m, level});
        m_trail.trimBefore(m_transport.position() - kRecentSec);
        m_mic.setLivePitch(m);
    } else {
        breakPhrase();
        m_mic.setLivePitch(m);
    }
}

void PracticeController::missFrame() {
    OctaveGuard* guard = m_mic.guard();
    if (!guard)
        return;
    guard->miss();
    applyGuardEdits();
    if (!guard->anchor())
        m_trail.breakPhrase();
}

void PracticeController::breakPhrase() {
    if (OctaveGuard* guard = m_mic.guard())
        guard->gap();
    m_trail.breakPhrase();
}

void PracticeController::applyGuardEdits() {
    const OctaveGuard* found = m_mic.guard();
    if (!found)
        return;
    const OctaveGuard& guard = *found;
    for (int i = 0; i < guard.editCount(); ++i)
        if (const std::optional<double> time =
                m_trail.rewrite(guard.editBack()[std::size_t(i)], guard.editMidi()[std::size_t(i)]))
            m_judge.passed().lowerDirtyFrom(*time);
}

// --- The tick ----------------------------------------------------------------------------------

bool PracticeController::octaveTolerant() const {
    return m_run.difficulty().ignoresOctave || m_settings.forceIgnoreOctave();
}

void PracticeController::tick() {
    if (m_disposed || !m_transport.moving())
        return;
    m_transport.advanceTo(m_clock.nowSec());
    if (m_transport.pastB()) {
        startDetached(finish());
        return;
    }
    const double offset = m_run.offsetSec();
    m_judge.aimAt(m_transport.position() - offset);
    if (m_replay.active())
        pumpReplay();
    if (m_harmony.active()) {
        tickHarmony();
    } else {
        const std::optional<std::size_t> n = m_judge.noteAt(m_mic.liveSampleT() - offset);
        m_judge.judge(m_mic.livePitch(), n, octaveTolerant());
        if (!m_run.freeMode())
            tickHits(n);
    }

    const SmartOctaveFold* fold = smartOctave();
    const std::optional<double>& live = m_mic.livePitch();
    if (live && fold)
        m_judge.show(*live - 12 * fold->liveK(m_trail.recent(), *live, m_mic.liveSampleT(), offset));
    else
        m_judge.show(live);
    notify();
}

void PracticeController::tickHits(std::optional<std::size_t> n) {
    m_judge.latch(n, m_transport.position());
    const double offset = m_run.offsetSec();
    // A stored run is judged from its own samples, all of them heard already.
    if (m_replay.active())
        m_judge.passed().update(octaveTolerant(), m_replay.samples(), offset, 0,
                                m_transport.position() - offset, kInfinity);
    else
        m_judge.passed().update(octaveTolerant(), m_trail.samples(), offset, m_transport.runStartSec(),
                                m_transport.position() - offset,
                                m_transport.position() - kPipelineDelaySec - m_run.latencySec());
}

void PracticeController::clearLiveMarks() {
    breakPhrase();
    m_judge.passed().reset();
    m_judge.clearLatch();
}

// --- The end of a run --------------------------------------------------------------------------

QCoro::Task<void> PracticeController::finish() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed || !m_transport.beginFinish())
        co_return;
    m_clock.stopWaiting();
    // From here the position stands: ticks during the waits below must not carry the run, and
    // its score, past the moment it ended.
    m_clock.stop();
    if (m_replay.active()) {
        co_await finishReplay();
        co_return;
    }

    m_mic.stopListening();
    // A recorder or a player that fails here cannot keep the run from ending.
    QCoro::Task<void> stopping = m_mic.stopRecorder();
    co_await stopping;
    if (!m_disposed) {
        try {
            QCoro::Task<void> guidePause = m_guide.pause();
            co_await guidePause;
        } catch (const std::exception&) {
        }
    }
    if (!m_disposed) {
        try {
            co_await backingPause();
        } catch (const std::exception&) {
        }
    }
    // The disposal during these waits left the practice time to this flow (the run was ending).
    if (m_disposed) {
        if (m_run.recordPractice())
            recordPracticeTime();
        co_return;
    }
    m_clock.stop();

    m_take.write(m_folders.temporary());
    m_transport.setPhase(PracticePhase::finished);
    m_mic.setLivePitch(std::nullopt);
    breakPhrase();
    if (!m_run.freeMode())
        score();
    if (m_run.recordPractice())
        recordPracticeTime();
    notify();
}

void PracticeController::score() {
    if (m_harmony.active()) {
        m_result = m_harmony.score(m_trail.samples(), m_run.difficulty(), m_transport.scoreToSec(),
                                   m_transport.runStartSec(), m_run.offsetSec());
        return;
    }
    m_result =
        Scorer::score(m_run.notes(), m_trail.samples(), m_run.difficulty(), m_settings.forceIgnoreOctave(),
                      m_transport.scoreToSec(), m_transport.runStartSec(), m_run.offsetSec());
}

void PracticeController::recordPracticeTime() {
    m_settings.addPracticeTime(int(std::lround(practiceSec())), tempfiles::nowMs());
}

// --- Getters -----------------------------------------------------------------------------------

const SmartOctaveFold* PracticeController::smartOctave() const {
    if (!m_settings.smartOctave() || !octaveTolerant())
        return nullptr;
    return m_run.fold(m_harmony.active());
}

double PracticeController::midiSpan() const {
    return m_run.midiSpan();
}

double PracticeController::defaultChartOffsetSec() const {
    return m_run.defaultChartOffsetSec();
}

double PracticeController::totalSec() const {
    if (m_run.freeMode())
        return backingDurationSec().value_or(3600.0);
    return m_run.lastEndSec() + m_guide.renderedTailSec(m_run.offsetSec());
}

std::optional<double> PracticeController::backingDurationSec() const {
    return m_backing.durationSec();
}

double PracticeController::practiceSec() const {
    if (m_replay.active())
        return 0;
    const double total = m_transport.sungClock().total();
    if (!std::isfinite(total) || !(total > 0))
        return 0;
    return std::min(total, kMaxPracticeSec);
}

double PracticeController::coverage() const {
    if (m_transport.guideEnded())
        return 1;
    if (m_run.notes().empty())
        return 0;
    const double offset = m_run.offsetSec();
    double e = m_run.lastJudgedEndSec() + offset;
    if (m_harmony.active())
        e = std::max(e, m_harmony.endSec() + offset);
    if (e <= m_transport.runStartSec())
        return 0;
    const double share =
        (m_transport.position() - m_transport.runStartSec()) / (e - m_transport.runStartSec());
    return std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.0;
}

bool PracticeController::isFullRun() const {
    return m_transport.unmarkedFromTheStart() && m_transport.guideEnded();
}

bool PracticeController::countsAsLessonRun() const {
    return m_transport.unmarkedFromTheStart() && coverage() >= kLessonCoverage;
}

bool PracticeController::micWasSilent() const {
    if (m_replay.active() || m_run.freeMode())
        return false;
    const double length = m_transport.position() - m_transport.runStartSec();
    if (!(length >= kSilentMinSec))
        return false;
    return double(m_trail.samples().size()) < length / kFrameSec * kSilentShare;
}

FinishedRun PracticeController::finishedRun() const {
    FinishedRun run;
    run.result = m_result;
    run.micWasSilent = micWasSilent();
    run.isFullRun = isFullRun();
    run.countsAsLessonRun = countsAsLessonRun();
    run.practiceSec = practiceSec();
    run.harmonyReport = m_harmony.report();
    run.voicePath = m_take.path();
    run.markerA = m_transport.markerA();
    run.markerB = m_transport.markerB();
    run.backingPath = m_backing.path();
    run.backingSource = m_backing.source();
    run.runStartSec = m_transport.runStartSec();
    run.speed = m_run.speed();
    run.transpose = m_run.transpose();
    run.backingVolume = m_backing.volume();
    run.noteOffsetSec = m_run.noteOffsetSec();
    run.latencySec = m_run.latencySec();
    run.samples = m_trail.samples();
    return run;
}

} // namespace kiv
