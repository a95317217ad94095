#pragma once

#include "features/deskeditor/deskclock.h"

#include <QList>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace kiv::testing {

// A clock that stands still until the test moves it on; its timers fire during `advance`, in the
// order they fall due.
class FakeClock : public DeskClock {
public:
    std::int64_t nowMs() const override { return now; }

    std::unique_ptr<DeskTimer> makeTimer() override { return std::make_unique<Timer>(this); }

    void advance(std::int64_t ms) {
        const std::int64_t until = now + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* timer : m_timers)
                if (timer->active && timer->due <= until && (!next || timer->due < next->due)) next = timer;
            if (!next) break;
            now = next->due;
            next->active = false;
            const std::function<void()> fire = std::move(next->fire);
            if (fire) fire();
        }
        now = until;
    }

    // Far from 0, so that the first press is never taken for the second half of a double click.
    std::int64_t now = 1'000'000;

private:
    struct Timer : DeskTimer {
        explicit Timer(FakeClock* clock) : clock(clock) { clock->m_timers.append(this); }
        ~Timer() override { clock->m_timers.removeOne(this); }
        void start(std::chrono::milliseconds delay, std::function<void()> handler) override {
            due = clock->now + delay.count();
            fire = std::move(handler);
            active = true;
        }
        void stop() override {
            active = false;
            fire = nullptr;
        }
        bool isActive() const override { return active; }

        FakeClock* clock;
        std::int64_t due = 0;
        bool active = false;
        std::function<void()> fire;
    };

    QList<Timer*> m_timers;
};

} // namespace kiv::testing
