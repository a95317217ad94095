#pragma once

#include "core/audio/audioplayer.h"

#include <QHash>
#include <QStringList>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kiv::testing {

// A file that a FakePlayer can open.
struct FakeFile {
    std::optional<double> durationSec = 10.0; // none: the length stays unknown
    double loadDelaySec = 0; // after `open`, the file counts as loading this long on the clock
};

// A scripted audio player for the tests of the players' users. It plays on the test's clock: the
// position stands still while paused, and while playing advances with the clock × the "speed"
// property (× 1 + the rate error), starting the start latency after each unpause or seek; it
// stops at the end of the file, where "eof-reached" reads "yes" (and "pause" too, unless
// "keep-open-pause" is "no", as in libmpv). Only added files load; any other path fails to load
// (the error stream says so and "idle-active" reads "yes").
//
// It models the properties the players' users read: "pause", "time-pos", "duration",
// "eof-reached", "idle-active", "seeking" (never "yes"), "speed", "af" (what was set, unless the
// setting failed); any other property reads back what was set, or the empty text. Commands:
// "stop" unloads, "ao-reload" does nothing, any other fails.
//
// Every operation is logged (`calls`), then waits one turn of the event loop (or until released
// when operations are held), then fails when the player was disposed or a `failWhen` prefix
// matches its log text. The streams send only when the test says so (`report` and the `send`
// functions), besides the state changes that operations cause. `state`, `positionSec` and
// `durationSec` are read from the model at the clock's time.
class FakePlayer final : public AudioPlayer {
public:
    // `nowSec`: the test's clock in seconds, also the wall time of playback events. Without one
    // the time stands at 0.
    explicit FakePlayer(std::function<double()> nowSec = {});

    // --- Script.
    void addFile(const QString& path, FakeFile file = {});
    void setStartLatencySec(double seconds) { m_startLatencySec = seconds; }
    void setRateError(double fraction) { m_rateError = fraction; }
    // Operations whose log text starts with `callPrefix` fail ("set af=rubberband", "open /x.wav").
    void failWhen(const QString& callPrefix) { m_failures.append(callPrefix); }
    // Held operations wait after logging until `releaseOperations` (or `dispose`).
    void holdOperations() { m_held = true; }
    void releaseOperations();
    // Lets only the operation held last go on, as a player that answers a later call first; the
    // others, and what follows on this player, stay held.
    void releaseNewestOperation();

    // --- Inspection.
    // One text per operation, in call order: "set pause=yes", "get time-pos", "command stop",
    // "open /a.wav", "load /a.wav", "dispose".
    const QStringList& calls() const { return m_calls; }
    // A property as `property` would read it now, without logging.
    QString value(const QString& name) const;

    // --- Streams.
    // Sends what changed since the last report (length, state), then the position and a
    // playback event at the clock's time, when a file is loaded.
    void report();
    void sendPosition(double positionSec) { m_positions.send(positionSec); }
    void sendPlaybackEvent(const PlaybackEvent& event) { m_playbackEvents.send(event); }
    void sendError(const PlayerError& error) { m_errors.send(error); }
    // Sends `state` as it is, even when it was sent last: libmpv reports a state again with a
    // change of another property (an unpause that arrives before a seek's change).
    void sendState(const PlayerState& state) { m_states.send(state); }

    QCoro::Task<void> setProperty(QString name, QString value) override;
    QCoro::Task<QString> property(QString name) override;
    QCoro::Task<void> command(QStringList args) override;
    QCoro::Task<void> open(QString path) override;
    QCoro::Task<std::optional<double>> load(QString path) override;
    QCoro::Task<void> dispose() override;
    bool disposed() const override { return m_disposed; }

    PlayerState state() const override;
    double positionSec() const override { return position(now()); }
    std::optional<double> durationSec() const override;

private:
    struct Held {
        FakePlayer& player;
        bool await_ready() const noexcept { return !player.m_held; }
        void await_suspend(std::coroutine_handle<> handle) { player.m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<void> begin(QString call);
    void openFile(const QString& path, bool loadedNow);
    void sendChangedState();

    double now() const { return m_nowSec ? m_nowSec() : 0.0; }
    bool loaded(double at) const;
    bool atEnd(double at) const;
    double position(double at) const;
    bool pausedAt(double at) const;
    ProcessingState processingAt(double at) const;
    void pauseAtEnd(double at);
    void reanchor(double at);

    std::function<double()> m_nowSec;
    QHash<QString, FakeFile> m_files;
    double m_startLatencySec = 0;
    double m_rateError = 0;
    QStringList m_failures;
    bool m_held = false;
    std::vector<std::coroutine_handle<>> m_waiting;
    QStringList m_calls;
    bool m_disposed = false;

    // The model.
    QHash<QString, QString> m_properties;
    bool m_hasFile = false;
    bool m_fileFailed = false;
    FakeFile m_file;
    double m_openedAt = 0;
    bool m_paused = true;
    double m_rate = 1;
    double m_anchorPos = 0;
    double m_movesFrom = 0;

    std::optional<double> m_reportedDuration;
};

// Makes FakePlayers on one clock and keeps them for the test to inspect.
class FakePlayerFactory : public AudioPlayerFactory {
public:
    explicit FakePlayerFactory(std::function<double()> nowSec = {}) : m_nowSec(std::move(nowSec)) {}

    void setMediaTitle(const QString& title) override { mediaTitle = title; }
    void load() override { loaded = true; }
    std::shared_ptr<AudioPlayer> createPlayer() override;

    // Scripts every player made afterwards (files, latency, failures).
    std::function<void(FakePlayer&)> prepare;
    // Every player made, oldest first.
    const std::vector<std::shared_ptr<FakePlayer>>& players() const { return m_players; }

    QString mediaTitle;
    bool loaded = false;

private:
    std::function<double()> m_nowSec;
    std::vector<std::shared_ptr<FakePlayer>> m_players;
};

} // namespace kiv::testing
