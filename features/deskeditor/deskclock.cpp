/*
 * Implements DeskClock with steady_clock milliseconds and timers built on a single-shot QTimer.
 * Each timer holds its callback until the timer fires or is stopped.
 */
#include "deskclock.h"

#include <QTimer>

namespace kiv {

namespace {

class QtTimer : public DeskTimer {
public:
    QtTimer() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The handler may start the timer again; it must not be the one then replaced.
            const std::function<void()> fire = std::move(m_fire);
            m_fire = nullptr;
            if (fire) fire();
        });
    }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        m_fire = std::move(fire);
        m_timer.start(delay);
    }
    void stop() override {
        m_timer.stop();
        m_fire = nullptr;
    }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

std::int64_t DeskSystemClock::nowMs() const {
    using namespace std::chrono;
    // steady_clock's epoch is unspecified, so only differences between two readings mean anything.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::unique_ptr<DeskTimer> DeskSystemClock::makeTimer() { return std::make_unique<QtTimer>(); }

} // namespace kiv
