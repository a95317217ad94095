// The backing's part in a run (the backing itself is runbacking.h): it follows the guide's
// position, start, pause and seeks. The engine holds itself across the backing's waits, which
// touch the backing afterwards.
#include "features/song/practicecontroller.h"

namespace kiv {

QCoro::Task<void> PracticeController::backingConfigure() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    QCoro::Task<void> configuring = m_backing.configure();
    co_await configuring;
}

QCoro::Task<void> PracticeController::backingSeekTo(double t) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    QCoro::Task<void> seeking = m_backing.seekTo(t);
    co_await seeking;
}

void PracticeController::backingPlay() {
    m_backing.play();
}

QCoro::Task<void> PracticeController::backingPause() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    QCoro::Task<void> pausing = m_backing.pause();
    co_await pausing;
}

} // namespace kiv
