// Choosing and removing the backing track, as commands of the run: the backing loads
// (runbacking.h) while the run's ticks and the microphone go on, and a backing chosen while the
// run plays joins it.
#include "features/song/practicecontroller.h"

#include <exception>

namespace kiv {

QCoro::Task<void> PracticeController::setBacking(QString path, QString name) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    m_backing.beginLoad(path, name);
    m_errorText.reset();
    notify();
    QCoro::Task<RunBacking::Loaded> loading =
        m_backing.load(path, &m_folders, m_media, m_time, [this] { return m_disposed; });
    const RunBacking::Loaded loaded = co_await loading;
    if (loaded.error)
        m_errorText = loaded.error;
    if (loaded.abandoned || m_disposed)
        co_return;

    // A backing chosen while the run plays joins it at once. One chosen while the run is paused
    // or dragged gets the run's speed, key and volume now as well: the resume and the end of the
    // drag only move and start it. When the run was paused, dragged or ended during the waits,
    // the next resume, end of the drag or start moves it with the guide instead. A backing that
    // will not move does not keep the load from ending.
    if (m_backing.path() && m_transport.phase() == PracticePhase::playing && !m_transport.finishing()) {
        try {
            QCoro::Task<void> configuring = backingConfigure();
            co_await configuring;
            if (runsOnAfterWait()) {
                QCoro::Task<void> seeking = backingSeekTo(m_transport.position());
                co_await seeking;
            }
        } catch (const std::exception&) {
        }
        if (m_disposed)
            co_return;
        if (m_backing.path() && runsOnAfterWait())
            backingPlay();
    }

    m_backing.endLoad();
    notify();
}

QCoro::Task<void> PracticeController::clearBacking() {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> clearing = m_backing.clear();
        co_await clearing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_disposed)
        co_return;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PracticeController::setBackingVolume(double v) {
    const std::shared_ptr<PracticeController> self = shared_from_this();
    if (m_disposed)
        co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> setting = m_backing.setVolume(v, [this] { return m_disposed; });
        co_await setting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_disposed)
        co_return;
    notify();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace kiv
