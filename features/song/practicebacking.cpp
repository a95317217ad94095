// The backing's part in a run: it plays at the run's speed and key, and follows the guide's
// position, start, pause and seeks. Backing file time is run time x speed. In concert mode a
// backing that the concert channel accepted plays there instead of in the backing player.
#include "core/base/tasks.h"
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

#include <chrono>
#include <cmath>

namespace kiv {

std::int64_t PracticeController::backingPosUs(double t) const {
    return practicetiming::durationUs(t * m_speed);
}

double PracticeController::pitchRatio() const {
    return std::pow(2.0, m_transpose / 12.0);
}

QCoro::Task<void> PracticeController::backingConfigure() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_concertMode && m_concertReady) {
        QCoro::Task<void> setting = m_concert.setVolume(m_backingVolume);
        co_await setting;
        co_return;
    }
    if (!m_backingPath)
        co_return;
    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    const double speed = m_speed;
    const double ratio = pitchRatio();
    const double volume = m_backingVolume;
    co_await backing->setSpeed(speed);
    co_await backing->setPitch(ratio);
    co_await backing->setVolume(volume);
}

QCoro::Task<void> PracticeController::backingSeekTo(double t) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_concertMode && m_concertReady) {
        QCoro::Task<void> seeking = m_concert.seek(std::chrono::microseconds(backingPosUs(t)));
        co_await seeking;
        co_return;
    }
    if (!m_backingPath)
        co_return;
    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    const double target = practicetiming::seconds(backingPosUs(t));
    co_await backing->seek(target);
}

void PracticeController::backingPlay() {
    if (m_concertMode && m_concertReady)
        startDetached(m_concert.play(m_speed, pitchRatio()));
    else if (m_backingPath)
        startDetached(playPlayer(m_backingPlayer));
}

QCoro::Task<void> PracticeController::backingPause() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    co_await backing->pause();
    if (m_concertMode) {
        QCoro::Task<void> pausing = m_concert.pause();
        co_await pausing;
    }
}

} // namespace kiv
