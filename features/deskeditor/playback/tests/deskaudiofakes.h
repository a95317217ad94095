#pragma once

#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

// Test time for the playback engine: players that play on the test clock, and tasks run on it.
namespace kiv::testing {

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
