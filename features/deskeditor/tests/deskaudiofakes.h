#pragma once

#include "core/base/clocksource.h"
#include "testsupport/fakeplayer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

// Test time for the playback engine: a clock that moves only when the test lets it, and players
// that play on it. Time jumps from one timer to the next once the event loop has nothing left to
// do and no background computation runs, so every run is the same and takes no real waiting.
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

namespace detail {
inline QCoro::Task<void> markDone(QCoro::Task<void> task, std::shared_ptr<bool> done,
                                  std::shared_ptr<std::exception_ptr> failure) {
    try {
        co_await task;
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// A task started earlier that the test waits for later.
class Pending {
public:
    explicit Pending(QCoro::Task<void> task)
        : m_done(std::make_shared<bool>(false)), m_failure(std::make_shared<std::exception_ptr>()) {
        m_runner = std::make_shared<QCoro::Task<void>>(detail::markDone(std::move(task), m_done, m_failure));
    }
    bool done() const { return *m_done; }
    void wait(ManualClock& clock) {
        runUntil(clock, [this] { return *m_done; });
        if (*m_failure)
            std::rethrow_exception(*m_failure);
    }

private:
    std::shared_ptr<bool> m_done;
    std::shared_ptr<std::exception_ptr> m_failure;
    std::shared_ptr<QCoro::Task<void>> m_runner;
};

// Runs a task to its end on test time.
inline void run(ManualClock& clock, QCoro::Task<void> task) {
    Pending pending(std::move(task));
    pending.wait(clock);
}

// A FakePlayer on the test clock whose files come from its factory's table; a guide file that
// the engine wrote loads with the length of its samples. Records when it opened what.
class ScriptedPlayer final : public AudioPlayer {
public:
    struct Opened {
        std::int64_t atUs;
        QString path;
    };

    ScriptedPlayer(std::shared_ptr<ManualClock> clock, const QHash<QString, FakeFile>& files)
        : m_clock(std::move(clock)), m_files(files),
          fake(std::make_shared<FakePlayer>([clock = m_clock] { return clock->nowSec(); })) {}

    QCoro::Task<void> setProperty(QString name, QString value) override {
        // Like libmpv playing silence while paused: after a seek the sound begins (and the
        // position stands) behind the place asked for, by what the output still holds.
        if (heldOutputSec > 0 && name == QLatin1String("time-pos") && paused())
            value = QString::number(std::max(0.0, value.toDouble() - heldOutputSec), 'f', 6);
        return fake->setProperty(name, value);
    }
    QCoro::Task<QString> property(QString name) override { return fake->property(name); }
    QCoro::Task<void> command(QStringList args) override { return fake->command(args); }
    QCoro::Task<void> open(QString path) override {
        know(path);
        return fake->open(path);
    }
    QCoro::Task<std::optional<double>> load(QString path) override {
        know(path);
        return fake->load(path);
    }
    QCoro::Task<void> dispose() override { return fake->dispose(); }
    bool disposed() const override { return fake->disposed(); }
    PlayerState state() const override { return fake->state(); }
    double positionSec() const override { return fake->positionSec(); }
    std::optional<double> durationSec() const override { return fake->durationSec(); }

    double position() const { return fake->value(QStringLiteral("time-pos")).toDouble(); }
    bool paused() const { return fake->value(QStringLiteral("pause")) == QLatin1String("yes"); }
    qsizetype count(const QString& call) const { return fake->calls().count(call); }

    std::vector<Opened> opened;
    double heldOutputSec = 0;

private:
    void know(const QString& path) {
        opened.push_back({m_clock->nowUs(), path});
        if (m_files.contains(path)) {
            fake->addFile(path, m_files.value(path));
        } else if (QFileInfo(path).fileName().startsWith(QLatin1String("desk_guide_")) &&
                   QFileInfo(path).isFile()) {
            fake->addFile(path, FakeFile{double(QFileInfo(path).size() - 44) / (2 * 44100.0), 0});
        }
    }

    std::shared_ptr<ManualClock> m_clock;
    const QHash<QString, FakeFile>& m_files;

public:
    const std::shared_ptr<FakePlayer> fake;
};

// Makes ScriptedPlayers; the first one an engine makes is its guide player.
class ScriptedPlayerFactory final : public AudioPlayerFactory {
public:
    explicit ScriptedPlayerFactory(std::shared_ptr<ManualClock> clock) : m_clock(std::move(clock)) {}

    void setMediaTitle(const QString&) override {}
    void load() override {}
    std::shared_ptr<AudioPlayer> createPlayer() override {
        auto player = std::make_shared<ScriptedPlayer>(m_clock, files);
        player->fake->setStartLatencySec(startLatencySec);
        if (prepare)
            prepare(*player, m_players.size());
        m_players.push_back(player);
        return player;
    }

    ScriptedPlayer& player(size_t index) const { return *m_players.at(index); }
    size_t count() const { return m_players.size(); }

    // The files that players can open, by path.
    QHash<QString, FakeFile> files;
    // Every player starts moving this long after it is unpaused (libmpv's output latency).
    double startLatencySec = 0.04;
    // Scripts each player as it is made, with its index (0 is the guide's).
    std::function<void(ScriptedPlayer&, size_t)> prepare;

private:
    std::shared_ptr<ManualClock> m_clock;
    std::vector<std::shared_ptr<ScriptedPlayer>> m_players;
};

} // namespace kiv::testing
