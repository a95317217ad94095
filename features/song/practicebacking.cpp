// The backing's part in a run: it plays at the run's speed and key, and follows the guide's
// position, start, pause and seeks. Backing file time is run time x speed.
#include "features/song/practicecontroller.h"
#include "features/song/practicetiming.h"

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
    if (!m_backingPath)
        co_return;
    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    const double target = practicetiming::seconds(backingPosUs(t));
    co_await backing->seek(target);
}

void PracticeController::backingPlay() {
    if (m_backingPath)
        startDetached(playPlayer(m_backingPlayer));
}

QCoro::Task<void> PracticeController::backingPause() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    const std::shared_ptr<AudioPlayer> backing = m_backingPlayer;
    co_await backing->pause();
}

} // namespace kiv
