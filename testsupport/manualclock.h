#pragma once

#include "core/base/clocksource.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Test time: a ClockSource that moves only when the test lets it. Time jumps from one timer to
// the next once the event loop has nothing left to do and no background computation runs, so
// every run is the same and takes no real waiting. UI thread only.
namespace kiv::testing {

class ManualClock final : public ClockSource {
public:
    std::int64_t nowUs() const override { return m_nowUs; }
    double nowSec() const { return double(m_nowUs) / 1e6; }

    std::unique_ptr<ClockTimer> startTimer(std::chrono::microseconds interval, TimerMode mode,
                                           std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>();
        entry->intervalUs = std::max<std::int64_t>(interval.count(), 0);
        entry->dueUs = m_nowUs + entry->intervalUs;
        entry->repeating = mode == TimerMode::repeating && entry->intervalUs > 0;
        entry->order = m_nextOrder++;
        entry->fire = std::move(fire);
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Fires the earliest timer due by `limitUs`, moving the time to it; false when there is none.
    bool fireNext(std::int64_t limitUs) {
        std::erase_if(m_entries, [](const std::shared_ptr<Entry>& e) { return e->cancelled; });
        const auto next =
            std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
                return a->dueUs != b->dueUs ? a->dueUs < b->dueUs : a->order < b->order;
            });
        if (next == m_entries.end() || (*next)->dueUs > limitUs)
            return false;
        const std::shared_ptr<Entry> entry = *next;
        m_nowUs = std::max(m_nowUs, entry->dueUs);
        if (entry->repeating) {
            entry->dueUs += entry->intervalUs;
        } else {
            entry->cancelled = true;
        }
        entry->fire();
        return true;
    }

    void advanceTo(std::int64_t us) { m_nowUs = std::max(m_nowUs, us); }

    // Whether background work that the global pool's count may miss still runs; time stands
    // still meanwhile.
    std::function<bool()> backgroundBusy;

private:
    struct Entry {
        std::int64_t dueUs = 0;
        std::int64_t intervalUs = 0;
        bool repeating = false;
        bool cancelled = false;
        std::uint64_t order = 0;
        std::function<void()> fire;
    };
    class Handle final : public ClockTimer {
    public:
        explicit Handle(const std::shared_ptr<Entry>& entry) : m_entry(entry) {}
        ~Handle() override {
            if (const auto entry = m_entry.lock())
                entry->cancelled = true;
        }

    private:
        std::weak_ptr<Entry> m_entry;
    };

    std::int64_t m_nowUs = 1'000'000;
    std::uint64_t m_nextOrder = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// Runs the event loop until nothing is left to do now: no event, no zero timer, no background
// computation.
inline void settleEvents(const ManualClock& clock) {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    for (int quiet = 0; quiet < 3;) {
        const bool any = dispatcher->processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (QThreadPool::globalInstance()->activeThreadCount() > 0 ||
            (clock.backgroundBusy && clock.backgroundBusy())) {
            QThread::msleep(1);
            quiet = 0;
            continue;
        }
        quiet = any ? 0 : quiet + 1;
    }
}

// Lets `us` of test time pass.
inline void runFor(ManualClock& clock, std::int64_t us) {
    const std::int64_t until = clock.nowUs() + us;
    settleEvents(clock);
    while (clock.fireNext(until))
        settleEvents(clock);
    clock.advanceTo(until);
    settleEvents(clock);
}

// Lets test time pass until `done` holds; fails the test past `patienceUs`.
inline void runUntil(ManualClock& clock, const std::function<bool()>& done,
                     std::int64_t patienceUs = 600'000'000) {
    const std::int64_t until = clock.nowUs() + patienceUs;
    settleEvents(clock);
    while (!done()) {
        if (!clock.fireNext(until)) {
            ADD_FAILURE() << "nothing more happens and the awaited state never came";
            return;
        }
        settleEvents(clock);
    }
}

} // namespace kiv::testing
