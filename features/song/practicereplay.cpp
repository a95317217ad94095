// Watching a stored run: instead of the microphone, the run's recorded voice plays beside the guide
// and its stored samples feed the live pitch, the trail and the live verdicts. No take is
// recorded, no practice time counted and no score made. The voice can be moved against the run
// while it plays, to make up for a latency that was recorded wrong.
#include "core/base/tasks.h"
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kiv {

namespace {

using practicetiming::durationUs;
using practicetiming::kRecentSec;
using practicetiming::seconds;

// A stored sample older than this at the playhead no longer stands for the live pitch.
constexpr double kLiveSampleSec = 0.2;
// Where the live sample stands before the first stored one: far before any run.
constexpr double kNoSampleSec = -1e9;
constexpr double kMaxVoiceLaterSec = 1;
// Below this a new voice shift is the stored one.
constexpr double kLatencyEpsilon = 0.0001;

} // namespace

// --- Preparation and start ---------------------------------------------------------------------

QCoro::Task<void> PracticeController::loadReplayVoice() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> voice = m_voicePlayer;
    const QString path = m_replay->voicePath;
    // A voice that cannot be played leaves a replay of the pitch alone.
    try {
        co_await voice->load(path);
        if (m_disposed)
            co_return;
        co_await voice->setVolume(1.0);
    } catch (const std::exception&) {
    }
}

QCoro::Task<bool> PracticeController::startReplay() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const double s = beginRun();
    const std::int64_t d = durationUs(s);

    // As in a sung run, players that will not move must not keep the run from starting.
    QCoro::Task<void> cueing = cueForStart(s);
    co_await cueing;
    if (m_disposed)
        co_return false;
    co_await voiceSeek(s);
    if (m_disposed)
        co_return false;
    runClock(d);
    m_phase = PracticePhase::playing;
    if (!m_run.freeMode())
        startDetached(playPlayer(m_guidePlayer));
    backingPlay();
    voicePlay();
    notify();
    co_return true;
}

// --- Per tick ----------------------------------------------------------------------------------

void PracticeController::pumpReplay() {
    m_trail.clearRecent();
    const double oldest = m_position - kRecentSec;
    const PitchSample* latest = nullptr;
    for (const PitchSample& sample : m_replay->samples) {
        if (!(sample.time <= m_position))
            continue;
        if (sample.time >= oldest)
            m_trail.pushStored(sample);
        if (!latest || sample.time >= latest->time)
            latest = &sample;
    }
    m_liveSampleT = latest ? latest->time : kNoSampleSec;
    if (latest && m_position - latest->time <= kLiveSampleSec)
        m_livePitch = latest->midi;
    else
        m_livePitch.reset();
}

std::span<const PitchSample> PracticeController::replaySamples() const {
    if (!m_replay)
        return {};
    return {m_replay->samples.constData(), std::size_t(m_replay->samples.size())};
}

// --- The voice player --------------------------------------------------------------------------

QCoro::Task<void> PracticeController::voiceSeek(double t) {
    if (!m_replay)
        co_return;
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> voice = m_voicePlayer;
    const double target = seconds(durationUs(std::max(0.0, t + replayVoiceShiftSec())));
    try {
        co_await voice->seek(target);
    } catch (const std::exception&) {
    }
}

void PracticeController::voicePlay() {
    if (m_replay)
        startDetached(playPlayer(m_voicePlayer));
}

QCoro::Task<void> PracticeController::voicePause() {
    if (!m_replay)
        co_return;
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> voice = m_voicePlayer;
    co_await voice->pause();
}

// --- The end of a watched run ------------------------------------------------------------------

QCoro::Task<void> PracticeController::finishReplay() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> guide = m_guidePlayer;
    // A player that fails here cannot keep the run from ending.
    try {
        co_await guide->pause();
    } catch (const std::exception&) {
    }
    if (m_disposed)
        co_return;
    try {
        co_await backingPause();
    } catch (const std::exception&) {
    }
    if (m_disposed)
        co_return;
    try {
        co_await voicePause();
    } catch (const std::exception&) {
    }
    if (m_disposed)
        co_return;
    m_clock.stop();
    m_phase = PracticePhase::finished;
    m_livePitch.reset();
    notify();
}

// --- Moving the voice against the run ----------------------------------------------------------

double PracticeController::replayVoiceShiftSec() const {
    return (m_replay ? m_replay->autoLatencySec : 0.0) - m_replayVoiceLaterSec;
}

int PracticeController::replayVoiceLaterMs() const {
    return int(std::lround(m_replayVoiceLaterSec * 1000));
}

void PracticeController::nudgeReplayVoice(double dx) {
    if (m_disposed || !m_replay || !std::isfinite(dx))
        return;
    m_replayVoiceLaterSec = std::clamp(m_replayVoiceLaterSec + dx, -kMaxVoiceLaterSec, kMaxVoiceLaterSec);
    startDetached(voiceSeek(m_position));
    notify();
}

void PracticeController::resetReplayVoice() {
    if (m_disposed || !m_replay)
        return;
    m_replayVoiceLaterSec = 0;
    startDetached(voiceSeek(m_position));
    notify();
}

std::optional<double> PracticeController::replayVoiceLatencyToSave() const {
    if (!m_replay)
        return std::nullopt;
    const double shift = replayVoiceShiftSec();
    if (std::abs(shift - m_replay->voiceLatencySec) > kLatencyEpsilon)
        return shift;
    return std::nullopt;
}

} // namespace kiv
