#pragma once

#include "core/audio/audioplayer.h"
#include "core/scoring/difficulty.h"
#include "features/replay/replay.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace kiv {

// A stored run watched again: its voice plays in a player of its own beside the guide, its
// samples stand for the microphone, and the voice can be moved against the run to make up for a
// latency that was stored wrong. Without a stored run it holds nothing and its moves do nothing.
//
// UI thread, owned by the practice engine. Its tasks touch the part only before their first wait.
class RunReplay {
public:
    // A stored sample older than this at the playhead no longer stands for the live pitch.
    static constexpr double kLiveSampleSec = 0.2;
    // The live sample's time before the first stored one: far before any run.
    static constexpr double kNoSampleSec = -1e9;
    // The voice moves at most this far either way.
    static constexpr double kMaxVoiceLaterSec = 1;

    RunReplay(std::optional<Replay> replay, std::shared_ptr<AudioPlayer> voicePlayer);

    bool active() const { return m_replay.has_value(); }
    const std::optional<Replay>& replay() const { return m_replay; }
    const std::shared_ptr<AudioPlayer>& player() const { return m_player; }
    // The stored samples, as sung.
    std::span<const PitchSample> samples() const;

    // The voice loaded at full volume, unless `gone` holds after the load; a voice that cannot be
    // played leaves a replay of the pitch alone.
    QCoro::Task<void> loadVoice(std::function<bool()> gone);
    // To run time `t`: the voice file at t + shiftSec, never before its start; a failure is
    // ignored.
    QCoro::Task<void> seek(double t);
    // Started without waiting; a failure is ignored.
    void play();
    QCoro::Task<void> pause();

    // The correction: positive plays the voice later.
    double laterSec() const { return m_laterSec; }
    int laterMs() const;
    // How far the voice is read ahead of the run time: the recorded latency less the correction.
    double shiftSec() const;
    // The correction moved by `dx` seconds, within kMaxVoiceLaterSec; false (nothing moved)
    // without a stored run or for a step that is no number.
    bool nudge(double dx);
    void reset() { m_laterSec = 0; }
    // The shift to store with the run when it differs from the one it was stored with.
    std::optional<double> latencyToSave() const;

    // What the stored run had sung by `position`: the samples of the last 2.5 s up to it, given
    // to `recent` in stored order, and the latest sample up to it, whose pitch is live while it is
    // at most kLiveSampleSec old.
    struct Heard {
        double sampleT = kNoSampleSec;
        std::optional<double> pitch;
    };
    Heard heardBy(double position, const std::function<void(const PitchSample&)>& recent) const;

private:
    std::optional<Replay> m_replay;
    std::shared_ptr<AudioPlayer> m_player;
    double m_laterSec = 0;
};

} // namespace kiv
