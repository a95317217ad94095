#pragma once

#include "core/base/usererror.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The audio players of the system: one interface for the editor's playback engine and the
// practice run, with libmpv behind it on the desktop (platform/mpv) and a scripted fake in tests.
//
// Threads: a player is made, used and destroyed on one thread that runs an event loop (the UI
// thread). Every operation is a QCoro task that returns at once and finishes later on that thread;
// stream listeners are called on it too, from the event loop, never from inside the call of an
// operation.
//
// Streams are plain callbacks rather than Qt signals: this header then needs no meta-object code,
// a fake is a plain class, and a QCoro flow listens with a lambda that it cancels through its
// subscription.
namespace kiv {

// Where a player stands with its file.
enum class ProcessingState {
    idle,      // no file: none opened yet, stopped, or the last one could not be loaded
    loading,   // a file is being opened
    ready,     // a file is loaded and can play
    completed, // playback reached the end of the file
};

// What a player is doing. `playing` says that it has been told to play (it is not paused); the
// sound moves only while the processing state is also `ready`.
struct PlayerState {
    bool playing = false;
    ProcessingState processingState = ProcessingState::idle;

    bool operator==(const PlayerState&) const = default;
};

// A report of the player's position together with the wall time at which it held, so that a clock
// can tell whether the audio really advances.
struct PlaybackEvent {
    ProcessingState processingState = ProcessingState::idle;
    double updatePositionSec = 0;      // position in the file, seconds
    double updateTimeSec = 0;          // wall time of that position, seconds since the epoch
    std::optional<double> durationSec; // length of the file; none while unknown
};

// A failure the player reports on its error stream: a file that could not be loaded, or a player
// whose back end could not be made.
struct PlayerError {
    int code = 0;    // the back end's error number; 0 for a failure of the player layer itself
    QString message; // a short Russian reason, lower case and without a final full stop
};

// Thrown by the operations of a player. `message()` is a short Russian reason, lower case and
// without a final full stop, meant to be embedded in a sentence ("Не удалось открыть минус (…).").
class PlayerException : public UserError {
public:
    PlayerException(int code, QString message) : UserError(std::move(message)), m_code(code) {}
    explicit PlayerException(const PlayerError& error) : PlayerException(error.code, error.message) {}

    // As in PlayerError.
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// How `setPitch` shifted the key.
enum class PitchMethod {
    unshifted,  // a ratio of 1: no key filter
    rubberband, // the rubberband filter shifts the key; positions stay exact
    scaletempo, // fallback: the speed shifts the key and scaletempo restores the tempo; the
                // reported positions then drift from the file's real position
    refused,    // the back end took neither filter: the file plays in its own key
};

// A listener's hold on a stream: listening ends when the subscription is cancelled or destroyed.
// It may outlive the player (cancelling then does nothing).
class PlayerSubscription {
public:
    PlayerSubscription() = default;
    explicit PlayerSubscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    PlayerSubscription(PlayerSubscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    PlayerSubscription& operator=(PlayerSubscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    PlayerSubscription(const PlayerSubscription&) = delete;
    PlayerSubscription& operator=(const PlayerSubscription&) = delete;
    ~PlayerSubscription() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

// One stream of a player: every value goes to every listener, in the order they began listening.
template <typename T> class PlayerStream {
public:
    using Listener = std::function<void(const T&)>;

    PlayerStream() = default;
    PlayerStream(const PlayerStream&) = delete;
    PlayerStream& operator=(const PlayerStream&) = delete;

    [[nodiscard]] PlayerSubscription listen(Listener listener) {
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        m_entries->push_back(entry);
        std::weak_ptr<Entries> entries = m_entries;
        std::weak_ptr<Entry> weakEntry = entry;
        return PlayerSubscription([entries, weakEntry] {
            const auto list = entries.lock();
            const auto cancelled = weakEntry.lock();
            if (!cancelled)
                return;
            cancelled->active = false;
            if (list)
                std::erase(*list, cancelled);
        });
    }

protected:
    ~PlayerStream() = default;

    // A listener may cancel any subscription, or destroy the player, while it is being called:
    // the values go out from a copy of the list, and a cancelled listener is skipped.
    void send(const T& value) {
        const std::vector<std::shared_ptr<Entry>> entries = *m_entries;
        for (const auto& entry : entries)
            if (entry->active)
                entry->listener(value);
    }

private:
    struct Entry {
        Listener listener;
        bool active;
    };
    using Entries = std::vector<std::shared_ptr<Entry>>;
    std::shared_ptr<Entries> m_entries = std::make_shared<Entries>();
};

// The stream as its player holds it, able to send.
template <typename T> class PlayerStreamSource final : public PlayerStream<T> {
public:
    using PlayerStream<T>::send;
};

// One audio player: one file at a time, audio only. Players are always held by shared_ptr (the
// factory makes them so): each operation keeps its player alive until it has finished, so an
// owner may drop or dispose a player while operations wait; they then fail.
//
// Every operation throws PlayerException when it fails, and every operation of a disposed player
// fails. The properties and commands are libmpv's (see the mpv manual); a fake models the ones
// that its users read.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    virtual ~AudioPlayer() = default;

    // --- The back end's own vocabulary.

    // Sets a property from text (libmpv's mpv_set_property_string).
    virtual QCoro::Task<void> setProperty(QString name, QString value) = 0;
    // Reads a property as text; a property that is unavailable now (such as "duration" without a
    // file) reads as the empty text. An unknown property fails.
    virtual QCoro::Task<QString> property(QString name) = 0;
    // Runs a command given as a list of texts. Only commands that neither open files nor start
    // programs are run ("ao-reload", "stop"); files are opened with `open` and `load`, which check
    // the path.
    virtual QCoro::Task<void> command(QStringList args) = 0;

    // --- Files.

    // Pauses the player, then starts opening the file, and finishes as soon as the opening has
    // begun: the file loads in the background (watch "duration", "idle-active" or the state).
    // Only an absolute path of an existing regular file on this computer is opened; any other
    // path (relative, a URL, a folder, a device) fails here and never reaches the back end.
    virtual QCoro::Task<void> open(QString path) = 0;
    // `open`, then waits until the file has loaded and answers its length in seconds (none when
    // the length is unknown). Fails when the file cannot be loaded, also when a later `open`,
    // `load`, `stop` or `dispose` comes first. The error stream reports a file that cannot be loaded.
    virtual QCoro::Task<std::optional<double>> load(QString path) = 0;

    // Releases the back end; every later operation fails. Operations that wait fail as well.
    // Disposing a disposed player does nothing.
    virtual QCoro::Task<void> dispose() = 0;
    virtual bool disposed() const = 0;

    // --- What the player last reported (as the streams have delivered it).

    virtual PlayerState state() const = 0;
    virtual double positionSec() const = 0;
    virtual std::optional<double> durationSec() const = 0;

    // --- Streams.

    // The position in seconds, several times a second while playing and after every seek.
    PlayerStream<double>& positions() { return m_positions; }
    // The length of the loaded file: none when there is no file or its length is unknown.
    PlayerStream<std::optional<double>>& durations() { return m_durations; }
    // Every change of `state()`.
    PlayerStream<PlayerState>& states() { return m_states; }
    // One event with every position report and every change of the processing state.
    PlayerStream<PlaybackEvent>& playbackEvents() { return m_playbackEvents; }
    PlayerStream<PlayerError>& errors() { return m_errors; }

    // --- Transport and sound, built on the properties above.

    // Unpauses ("pause" to "no").
    QCoro::Task<void> play();

    // Pauses ("pause" to "yes").
    QCoro::Task<void> pause();

    // Goes to a position in seconds ("time-pos"; negative positions count as 0).
    QCoro::Task<void> seek(double positionSec);

    // Unloads the file ("stop"); the player becomes idle.
    QCoro::Task<void> stop();

    // Volume from 0 (silent) to 1 (the file's own level), clamped; libmpv's "volume" is 0..100.
    QCoro::Task<void> setVolume(double volume);

    // The playback rate (1 = as recorded). A rate of 0 or less, or not a number, fails. The key
    // stays where `setPitch` put it.
    QCoro::Task<void> setSpeed(double rate);

    // Shifts the key by a frequency ratio (2^(semitones / 12)), keeping the rate of `setSpeed`:
    // through rubberband where the back end has it, otherwise through the scaletempo fallback.
    // Answers how the key was shifted; a ratio of 0 or less, or not a number, fails.
    QCoro::Task<PitchMethod> setPitch(double ratio);

    // Tries a chain of audio filters ("af"): clears the chain, then sets the new one and reads it
    // back. The chain took when the read-back begins with the filter's name (the text before the
    // first "=", ":" or "["); an empty chain took when the chain reads back empty. Any failure
    // means that it did not take.
    QCoro::Task<bool> trySetAudioFilter(QString chain);

protected:
    // For implementations: sends `current` when it differs from the state sent last, and a
    // playback event with it when the processing state changed.
    void sendStateChange(const PlayerState& current, double positionSec, double wallSec,
                         std::optional<double> durationSec);

    PlayerStreamSource<double> m_positions;
    PlayerStreamSource<std::optional<double>> m_durations;
    PlayerStreamSource<PlayerState> m_states;
    PlayerStreamSource<PlaybackEvent> m_playbackEvents;
    PlayerStreamSource<PlayerError> m_errors;

private:
    // Brings the player to `m_rate` and `m_pitchRatio`. Changes never overlap in the player: a
    // call while one runs makes the running one go round again with the newest values, and waits
    // for it, so the player always ends with the newest settings.
    QCoro::Task<PitchMethod> applyRateAndPitch();

    QCoro::Task<PitchMethod> applyRateAndPitchOnce();

    double m_rate = 1;
    double m_pitchRatio = 1;
    PitchMethod m_pitchMethod = PitchMethod::unshifted;
    std::shared_ptr<QPromise<PitchMethod>> m_pitchRun; // the change in progress
    bool m_pitchAgain = false;
    PlayerState m_sentState;
};

// The audio player back end of the system: the title its streams carry, the loading of the
// library behind it, and the players.
class AudioPlayerFactory {
public:
    virtual ~AudioPlayerFactory() = default;

    // The title under which the system's audio streams appear in the sound mixer. Applies to every
    // player made afterwards.
    virtual void setMediaTitle(const QString& title) = 0;

    // Loads the back end. Throws UserError with a multi-line explanation when it cannot be loaded.
    virtual void load() = 0;

    // Makes a new player: paused, without a file. Loads the back end first when `load` has not
    // run (and throws as `load` does). A player whose back end could not be started is still
    // made: its operations fail and its error stream says why.
    virtual std::shared_ptr<AudioPlayer> createPlayer() = 0;
};

} // namespace kiv
