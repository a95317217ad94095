#include "clocksource.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace kiv {

namespace {

// The QTimer outlives its handle while its callback runs: a handle destroyed from inside the
// callback only marks the timer, which then goes through deleteLater once the callback has
// returned (deleting a QObject inside its own event is not safe).
class QtTimerHost final : public QObject {
public:
    QtTimerHost(int intervalMs, TimerMode mode, std::function<void()> fire) : m_fire(std::move(fire)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(mode == TimerMode::once);
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { fired(); });
        m_timer.start();
    }

    void release() {
        m_timer.stop();
        if (m_firing)
            m_released = true;
        else
            delete this;
    }

private:
    void fired() {
        m_firing = true;
        m_fire();
        m_firing = false;
        if (m_released)
            deleteLater();
    }

    QTimer m_timer;
    std::function<void()> m_fire;
    bool m_firing = false;
    bool m_released = false;
};

class QtClockTimer final : public ClockTimer {
public:
    explicit QtClockTimer(QtTimerHost* host) : m_host(host) {}
    ~QtClockTimer() override { m_host->release(); }

private:
    QtTimerHost* m_host;
};

class SystemClockSource final : public ClockSource {
public:
    SystemClockSource() { m_origin.start(); }

    std::int64_t nowUs() const override { return m_origin.nsecsElapsed() / 1000; }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::microseconds interval, TimerMode mode,
                                           std::function<void()> fire) override {
        // Rounded up: a wait never ends early.
        const auto ms = std::max<std::int64_t>(0, (interval.count() + 999) / 1000);
        const int intervalMs = static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
        return std::make_unique<QtClockTimer>(new QtTimerHost(intervalMs, mode, std::move(fire)));
    }

private:
    QElapsedTimer m_origin;
};

} // namespace

std::shared_ptr<ClockSource> systemClockSource() {
    static const std::shared_ptr<ClockSource> instance = std::make_shared<SystemClockSource>();
    return instance;
}

} // namespace kiv
