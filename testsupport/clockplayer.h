#pragma once

#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Players for the tests of an engine that drives several at once: FakePlayers on the test's
// ManualClock, made by a factory that scripts them.
namespace kiv::testing {

// A FakePlayer on the test clock that passes the fake's streams on as its own. It opens the files
// of its factory's table, and also the WAVs that the engine writes: a file that is not in the table
// but exists on disk with a WAV header plays for the length of its samples (mono 16-bit at 44100
// Hz), as found when it is opened. Logs when it opened what.
class ClockPlayer final : public AudioPlayer {
public:
    struct Opened {
        std::int64_t atUs;
        QString path;
    };

    ClockPlayer(std::shared_ptr<ManualClock> clock, const QHash<QString, FakeFile>& files)
        : m_clock(std::move(clock)), m_files(files),
          fake(std::make_shared<FakePlayer>([clock = m_clock] { return clock->nowSec(); })) {
        m_relays.push_back(fake->positions().listen([this](double p) { m_positions.send(p); }));
        m_relays.push_back(
            fake->durations().listen([this](const std::optional<double>& d) { m_durations.send(d); }));
        m_relays.push_back(fake->states().listen([this](const PlayerState& s) { m_states.send(s); }));
        m_relays.push_back(
            fake->playbackEvents().listen([this](const PlaybackEvent& e) { m_playbackEvents.send(e); }));
        m_relays.push_back(fake->errors().listen([this](const PlayerError& e) { m_errors.send(e); }));
    }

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
    QStringList callsStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& call : fake->calls())
            if (call.startsWith(prefix))
                out.append(call);
        return out;
    }

    std::vector<Opened> opened;
    // How far behind a seek made while paused the sound begins (0: where it was asked for).
    double heldOutputSec = 0;

private:
    void know(const QString& path) {
        opened.push_back({m_clock->nowUs(), path});
        const QFileInfo info(path);
        if (m_files.contains(path))
            fake->addFile(path, m_files.value(path));
        else if (info.isFile() && info.size() >= 44 && hasWavHeader(path))
            fake->addFile(path, FakeFile{double(info.size() - 44) / (2 * 44100.0), 0});
    }
    // Like libmpv, which does not play a file whose bytes it does not recognise.
    static bool hasWavHeader(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.read(4) == "RIFF";
    }

    std::shared_ptr<ManualClock> m_clock;
    const QHash<QString, FakeFile>& m_files;
    std::vector<PlayerSubscription> m_relays;

public:
    const std::shared_ptr<FakePlayer> fake;
};

// Makes ClockPlayers and keeps them, oldest first.
class ClockPlayerFactory final : public AudioPlayerFactory {
public:
    explicit ClockPlayerFactory(std::shared_ptr<ManualClock> clock) : m_clock(std::move(clock)) {}

    void setMediaTitle(const QString&) override {}
    void load() override {}
    std::shared_ptr<AudioPlayer> createPlayer() override {
        auto player = std::make_shared<ClockPlayer>(m_clock, files);
        player->fake->setStartLatencySec(startLatencySec);
        if (prepare)
            prepare(*player, made.size());
        made.push_back(player);
        return player;
    }

    ClockPlayer& player(size_t index) const { return *made.at(index); }
    size_t count() const { return made.size(); }

    // The files that players can open, by path.
    QHash<QString, FakeFile> files;
    // Every player made afterwards starts moving this long after it is unpaused.
    double startLatencySec = 0;
    // Scripts each player as it is made, with its index.
    std::function<void(ClockPlayer&, size_t)> prepare;
    std::vector<std::shared_ptr<ClockPlayer>> made;

private:
    std::shared_ptr<ManualClock> m_clock;
};

} // namespace kiv::testing
