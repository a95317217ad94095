/*
 * Replays a stored run. The constructor sets the correction so the starting shift equals the voice
 * latency the run was stored with. seek, play and pause drive the voice player at run time plus
 * that shift. nudge moves the correction within ±kMaxVoiceLaterSec, and latencyToSave reports the
 * shift only once it has moved from the stored value. heardBy scans the stored samples for the
 * recent window and the live pitch. Without a stored run the methods return quietly, except
 * loadVoice, which dereferences m_replay.
 */
#include "features/song/runreplay.h"

#include "features/song/practicetiming.h"
#include "features/song/runparts.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace kiv {

namespace {

// Below this a new voice shift is the stored one.
constexpr double kLatencyEpsilon = 0.0001;

} // namespace

RunReplay::RunReplay(std::optional<Replay> replay, std::shared_ptr<AudioPlayer> voicePlayer)
    : m_replay(std::move(replay)), m_player(std::move(voicePlayer)) {
    // For example, auto 0.12 and voice 0.08 give a correction of 0.04, so shiftSec is 0.12 - 0.04
    // = 0.08, the stored voice latency.
    if (m_replay)
        m_laterSec = m_replay->autoLatencySec - m_replay->voiceLatencySec;
}

std::span<const PitchSample> RunReplay::samples() const {
    if (!m_replay)
        return {};
    // The view points into m_replay and is valid only while it stays unchanged.
    return {m_replay->samples.constData(), std::size_t(m_replay->samples.size())};
}

QCoro::Task<void> RunReplay::loadVoice(std::function<bool()> gone) {
    // The player and the path are copied before the first wait, so the task does not read this
    // object afterwards.
    const std::shared_ptr<AudioPlayer> voice = m_player;
    const QString path = m_replay->voicePath;
    try {
        co_await voice->load(path);
        if (gone())
            co_return;
        co_await voice->setVolume(1.0);
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> RunReplay::seek(double t) {
    if (!m_replay)
        co_return;
    const std::shared_ptr<AudioPlayer> voice = m_player;
    // A negative target is clamped to 0 and passed through a microsecond duration and back. For
    // example, t = 0.5 with a shift of 0.08 seeks to 0.58 s.
    const double target = practicetiming::seconds(practicetiming::durationUs(std::max(0.0, t + shiftSec())));
    try {
        co_await voice->seek(target);
    } catch (const std::exception&) {
    }
}

void RunReplay::play() {
    if (m_replay)
        runparts::playDetached(m_player);
}

QCoro::Task<void> RunReplay::pause() {
    if (!m_replay)
        co_return;
    const std::shared_ptr<AudioPlayer> voice = m_player;
    co_await voice->pause();
}

int RunReplay::laterMs() const {
    // Rounded to the nearest millisecond: -0.0126 s gives -13.
    return int(std::lround(m_laterSec * 1000));
}

double RunReplay::shiftSec() const {
    return (m_replay ? m_replay->autoLatencySec : 0.0) - m_laterSec;
}

bool RunReplay::nudge(double dx) {
    if (!m_replay || !std::isfinite(dx))
        return false;
    // A correction of 0.95 nudged by 0.1 stops at 1.
    m_laterSec = std::clamp(m_laterSec + dx, -kMaxVoiceLaterSec, kMaxVoiceLaterSec);
    return true;
}

std::optional<double> RunReplay::latencyToSave() const {
    if (!m_replay)
        return std::nullopt;
    const double shift = shiftSec();
    // Only a shift more than 0.1 ms from the stored voice latency is saved. reset() returns the
    // shift to the auto latency, which may differ from the stored one.
    if (std::abs(shift - m_replay->voiceLatencySec) > kLatencyEpsilon)
        return shift;
    return std::nullopt;
}

RunReplay::Heard RunReplay::heardBy(double position,
                                    const std::function<void(const PitchSample&)>& recent) const {
    Heard heard;
    if (!m_replay)
        return heard;
    const double oldest = position - practicetiming::kRecentSec;
    const PitchSample* latest = nullptr;
    for (const PitchSample& sample : m_replay->samples) {
        // The negated test also skips a sample whose time is NaN.
        if (!(sample.time <= position))
            continue;
        if (sample.time >= oldest)
            recent(sample);
        // Using >= lets a later sample with the same time replace an earlier one, so ties go to
        // the last in stored order.
        if (!latest || sample.time >= latest->time)
            latest = &sample;
    }
    if (latest) {
        heard.sampleT = latest->time;
        // At position 10.0, a latest sample at 9.85 is 0.15 s old, so its pitch is live. One at
        // 9.7 sets only sampleT.
        if (position - latest->time <= kLiveSampleSec)
            heard.pitch = latest->midi;
    }
    return heard;
}

} // namespace kiv
