/*
 * Builds the player's transport and sound controls on its text properties and commands, and runs
 * key and rate changes one at a time. play, pause, seek, stop and volume each map to one property
 * or command. setSpeed and setPitch store the wanted rate and ratio, and where the filter chain
 * depends on them they hand over to applyRateAndPitch, which repeats a change when newer values
 * arrive.
 */
#include "audioplayer.h"

#include "core/base/numbers.h"

#include <QFuture>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace kiv {

QCoro::Task<void> AudioPlayer::play() {
    const QString name = QStringLiteral("pause");
    const QString value = QStringLiteral("no");
    co_await setProperty(name, value);
}

QCoro::Task<void> AudioPlayer::pause() {
    const QString name = QStringLiteral("pause");
    const QString value = QStringLiteral("yes");
    co_await setProperty(name, value);
}

QCoro::Task<void> AudioPlayer::seek(double positionSec) {
    const QString name = QStringLiteral("time-pos");
    // Not a number, infinities and negative positions all go to 0.
    const QString value = fixedPoint(std::isfinite(positionSec) && positionSec > 0 ? positionSec : 0, 6);
    co_await setProperty(name, value);
}

QCoro::Task<void> AudioPlayer::stop() {
    const QStringList args{QStringLiteral("stop")};
    co_await command(args);
}

QCoro::Task<void> AudioPlayer::setVolume(double volume) {
    // Not a number counts as silent; the rest is clamped to 0..1 and scaled to libmpv's percent,
    // so 0.5 becomes 50 and 3 becomes 100.
    const double clamped = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    const QString name = QStringLiteral("volume");
    const QString value = fixedPoint(clamped * 100.0, 6);
    co_await setProperty(name, value);
}

QCoro::Task<void> AudioPlayer::setSpeed(double rate) {
    // Holding the player keeps it alive while the task is suspended in its awaits.
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    if (!std::isfinite(rate) || rate <= 0)
        throw PlayerException(0, QStringLiteral("скорость должна быть больше нуля"));
    m_rate = rate;
    // The scaletempo fallback folds the rate into its chain, and a key change in progress may
    // have read the old rate: both are redone with the new one.
    if (m_pitchMethod == PitchMethod::scaletempo || m_pitchRun) {
        co_await applyRateAndPitch();
        co_return;
    }
    const QString name = QStringLiteral("speed");
    const QString value = fixedPoint(rate, 6);
    co_await setProperty(name, value);
}

QCoro::Task<PitchMethod> AudioPlayer::setPitch(double ratio) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    if (!std::isfinite(ratio) || ratio <= 0)
        throw PlayerException(0, QStringLiteral("сдвиг тональности должен быть больше нуля"));
    m_pitchRatio = ratio;
    co_return co_await applyRateAndPitch();
}

QCoro::Task<bool> AudioPlayer::trySetAudioFilter(QString chain) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const QString af = QStringLiteral("af");
    const QString none;
    qsizetype nameEnd = 0;
    // The filter's name runs up to the first =, : or [. For "rubberband=pitch-scale=1.25" it is
    // "rubberband"; for "scaletempo:scale=0.8" it is "scaletempo".
    while (nameEnd < chain.size() && !QStringView(u"=:[").contains(chain.at(nameEnd)))
        ++nameEnd;
    const QString name = chain.left(nameEnd);
    bool took = false;
    try {
        co_await setProperty(af, none);
        if (!chain.isEmpty())
            co_await setProperty(af, chain);
        const QString readBack = co_await property(af);
        // A set the back end drops without failing still counts as not taken, since the read-back
        // must begin with the name; an empty chain must read back blank.
        took = chain.isEmpty() ? readBack.trimmed().isEmpty()
                               : !name.isEmpty() && readBack.trimmed().startsWith(name);
    } catch (const std::exception&) {
        took = false;
    }
    co_return took;
}

void AudioPlayer::sendStateChange(const PlayerState& current, double positionSec, double wallSec,
                                  std::optional<double> durationSec) {
    if (current == m_sentState)
        return;
    const bool processingChanged = current.processingState != m_sentState.processingState;
    // The stored state is updated before sending, so a listener that causes another change is
    // compared against the new state.
    m_sentState = current;
    m_states.send(current);
    if (processingChanged && !disposed())
        m_playbackEvents.send(PlaybackEvent{current.processingState, positionSec, wallSec, durationSec});
}

QCoro::Task<PitchMethod> AudioPlayer::applyRateAndPitch() {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    // If a change is already running, it is flagged to go round again with the newest rate and
    // ratio. This caller then waits on its promise, so it gets the method the final round chose,
    // or its failure.
    if (m_pitchRun) {
        m_pitchAgain = true;
        QFuture<PitchMethod> running = m_pitchRun->future();
        co_return co_await running;
    }
    const auto run = std::make_shared<QPromise<PitchMethod>>();
    run->start();
    m_pitchRun = run;
    PitchMethod method = PitchMethod::refused;
    std::exception_ptr failure;
    do {
        m_pitchAgain = false;
        try {
            method = co_await applyRateAndPitchOnce();
        } catch (...) {
            failure = std::current_exception();
        }
    } while (m_pitchAgain && !failure);
    // The run is cleared before its promise finishes, so a later call starts a fresh run instead
    // of waiting on a finished one.
    m_pitchRun.reset();
    if (failure) {
        run->setException(failure);
        run->finish();
        std::rethrow_exception(failure);
    }
    // The method is kept only on success; setSpeed reads it to decide whether the chain must be
    // rebuilt.
    m_pitchMethod = method;
    run->addResult(method);
    run->finish();
    co_return method;
}

QCoro::Task<PitchMethod> AudioPlayer::applyRateAndPitchOnce() {
    // The ratio is read once, so a newer one set during the awaits is left for the next round.
    const double ratio = m_pitchRatio;
    PitchMethod method = PitchMethod::refused;
    // A ratio within 1e-9 of 1 clears the chain and counts as unshifted whether or not the
    // clearing took.
    if (std::abs(ratio - 1.0) < 1e-9) {
        const QString none;
        co_await trySetAudioFilter(none);
        method = PitchMethod::unshifted;
    } else {
        const QString rubberband = QStringLiteral("rubberband=pitch-scale=") + fixedPoint(ratio, 6);
        if (co_await trySetAudioFilter(rubberband)) {
            method = PitchMethod::rubberband;
        } else {
            // Playing `ratio` times faster raises the key by `ratio`; scaletempo then brings
            // the tempo back to the rate.
            const QString scaletempo = QStringLiteral("scaletempo:scale=") + fixedPoint(m_rate / ratio, 6);
            // For example, rate 1 and ratio 1.25 give speed 1.25 below and scale 0.8, so the tempo
            // is 1.25 × 0.8 = 1. Rate 0.5 and ratio 2 give speed 2 and scale 0.25, so the tempo is
            // 0.5.
            if (co_await trySetAudioFilter(scaletempo))
                method = PitchMethod::scaletempo;
        }
    }
    const QString correction = QStringLiteral("audio-pitch-correction");
    // Pitch correction is off only for scaletempo, where the speed is meant to move the key. With
    // rubberband, no shift or a refusal, the speed changes the tempo alone.
    const QString correctionValue =
        method == PitchMethod::scaletempo ? QStringLiteral("no") : QStringLiteral("yes");
    co_await setProperty(correction, correctionValue);
    const QString speed = QStringLiteral("speed");
    const QString speedValue = fixedPoint(method == PitchMethod::scaletempo ? ratio : m_rate, 6);
    co_await setProperty(speed, speedValue);
    co_return method;
}

} // namespace kiv
