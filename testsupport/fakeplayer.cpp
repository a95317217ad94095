/*
 * Implements FakePlayer's model of playback on the test clock. Every operation first passes
 * through `begin`, which logs it, waits a loop turn or until released, and throws when disposed or
 * scripted to fail; only then does it change the model and send the new state. The position comes
 * from three fields: `m_anchorPos` (where it stood), `m_movesFrom` (the clock time it starts
 * moving) and `m_rate`. Each change of pause, seek or speed re-anchors first, so the time already
 * played is kept. `state`, `value` and the streams all read the model at the clock's current time.
 */
#include "fakeplayer.h"

#include "core/base/numbers.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace kiv::testing {

namespace {

const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");

QString yesNo(bool flag) {
    return flag ? kYes : kNo;
}

} // namespace

FakePlayer::FakePlayer(std::function<double()> nowSec) : m_nowSec(std::move(nowSec)) {}

void FakePlayer::addFile(const QString& path, FakeFile file) {
    m_files.insert(path, file);
}

void FakePlayer::releaseOperations() {
    m_held = false;
    // The list is taken before resuming, so an operation that waits again while these run goes
    // into a fresh list, not the one being walked.
    const std::vector<std::coroutine_handle<>> waiting = std::exchange(m_waiting, {});
    for (const std::coroutine_handle<> handle : waiting)
        handle.resume();
}

void FakePlayer::releaseNewestOperation() {
    // `m_held` stays true, so every later operation still waits.
    if (m_waiting.empty())
        return;
    const std::coroutine_handle<> handle = m_waiting.back();
    m_waiting.pop_back();
    handle.resume();
}

bool FakePlayer::loaded(double at) const {
    // With a load delay of 2 and an open at 10, the file counts as loaded from 12 on; a failed or
    // stopped file never does.
    return m_hasFile && !m_fileFailed && at >= m_openedAt + m_file.loadDelaySec;
}

double FakePlayer::position(double at) const {
    if (!loaded(at))
        return 0;
    double pos = m_anchorPos;
    // Example: anchor 2, moving from 5, rate 1, rate error 0.1, at 7: 2 + 2 × 1 × 1.1 = 4.2.
    // Before `m_movesFrom` (the start latency) nothing is added.
    if (!m_paused)
        pos += std::max(0.0, at - m_movesFrom) * m_rate * (1 + m_rateError);
    // Clamping to the length is what makes `atEnd` true once playback reaches it.
    if (m_file.durationSec)
        pos = std::min(pos, *m_file.durationSec);
    return pos;
}

bool FakePlayer::atEnd(double at) const {
    return loaded(at) && m_file.durationSec && position(at) >= *m_file.durationSec;
}

bool FakePlayer::pausedAt(double at) const {
    // At the end the player reads as paused even before `pauseAtEnd` has set `m_paused`, unless
    // "keep-open-pause" is "no".
    return m_paused || (atEnd(at) && m_properties.value(QStringLiteral("keep-open-pause")) != kNo);
}

ProcessingState FakePlayer::processingAt(double at) const {
    if (!m_hasFile || m_fileFailed)
        return ProcessingState::idle;
    if (!loaded(at))
        return ProcessingState::loading;
    // Order matters: no file or a failed file is idle before any loading check, and loading comes
    // before completed.
    return atEnd(at) ? ProcessingState::completed : ProcessingState::ready;
}

PlayerState FakePlayer::state() const {
    const double at = now();
    return PlayerState{!pausedAt(at), processingAt(at)};
}

std::optional<double> FakePlayer::durationSec() const {
    return loaded(now()) ? m_file.durationSec : std::nullopt;
}

void FakePlayer::pauseAtEnd(double at) {
    // libmpv pauses when it reaches the end, so a later seek does not start playback again.
    if (!m_paused && pausedAt(at)) {
        // Freezes the clamped end position into the anchor, so a later unpause plays on from
        // there.
        reanchor(at);
        m_paused = true;
    }
}

void FakePlayer::reanchor(double at) {
    m_anchorPos = position(at);
    // The max keeps a start latency still pending: re-anchoring at 3.2 with motion due from 3.5
    // leaves 3.5 in place.
    m_movesFrom = std::max(m_movesFrom, at);
}

QString FakePlayer::value(const QString& name) const {
    const double at = now();
    if (name == QLatin1String("pause"))
        return yesNo(pausedAt(at));
    // Unloaded, "time-pos" and "duration" read as empty text rather than 0.
    if (name == QLatin1String("time-pos"))
        return loaded(at) ? fixedPoint(position(at), 6) : QString();
    if (name == QLatin1String("duration"))
        return loaded(at) && m_file.durationSec ? fixedPoint(*m_file.durationSec, 6) : QString();
    if (name == QLatin1String("eof-reached"))
        return loaded(at) ? yesNo(atEnd(at)) : QString();
    if (name == QLatin1String("idle-active"))
        return yesNo(!m_hasFile || m_fileFailed);
    if (name == QLatin1String("seeking"))
        return kNo;
    if (name == QLatin1String("speed"))
        return fixedPoint(m_rate, 6);
    return m_properties.value(name);
}

QCoro::Task<void> FakePlayer::begin(QString call) {
    m_calls.append(call);
    // Checked before waiting and again after, since `dispose` releases held operations and they
    // must then fail.
    if (m_disposed)
        throw PlayerException(0, QStringLiteral("проигрыватель уже закрыт"));
    if (m_held) {
        co_await Held{*this};
    } else {
        // Like the real players, an operation finishes in a later turn of the event loop.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    if (m_disposed)
        throw PlayerException(0, QStringLiteral("проигрыватель уже закрыт"));
    // Scripted failures are checked only after the wait, so a failing call is still logged and
    // takes its loop turn.
    for (const QString& prefix : std::as_const(m_failures))
        if (call.startsWith(prefix))
            throw PlayerException(0, QStringLiteral("сбой по сценарию теста"));
}

void FakePlayer::sendChangedState() {
    AudioPlayer::sendStateChange(state(), positionSec(), now(), durationSec());
}

QCoro::Task<void> FakePlayer::setProperty(QString name, QString value) {
    // Keeps the player alive while the coroutine is suspended in `begin`; the other operations do
    // the same.
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const QString call = QStringLiteral("set %1=%2").arg(name, value);
    co_await begin(call);
    const double at = now();
    // Runs before the change, so a seek after the end finds the player already paused and does not
    // restart it.
    pauseAtEnd(at);
    if (name == QLatin1String("pause")) {
        const bool paused = value == kYes;
        reanchor(at);
        if (m_paused && !paused)
            m_movesFrom = at + m_startLatencySec;
        m_paused = paused;
    } else if (name == QLatin1String("time-pos")) {
        if (!loaded(at))
            throw PlayerException(0, QStringLiteral("свойство «time-pos»: свойство сейчас недоступно"));
        m_anchorPos = std::max(0.0, value.toDouble());
        // A seek while playing waits the start latency again; while paused the position simply
        // stands at the new place.
        m_movesFrom = m_paused ? at : at + m_startLatencySec;
    } else if (name == QLatin1String("speed")) {
        reanchor(at);
        m_rate = value.toDouble();
    } else {
        m_properties.insert(name, value);
    }
    sendChangedState();
}

QCoro::Task<QString> FakePlayer::property(QString name) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const QString call = QStringLiteral("get %1").arg(name);
    co_await begin(call);
    co_return value(name);
}

QCoro::Task<void> FakePlayer::command(QStringList args) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const QString call = QStringLiteral("command %1").arg(args.join(QLatin1Char(' ')));
    co_await begin(call);
    const QString name = args.value(0);
    if (name == QLatin1String("stop")) {
        // Dropping the file makes the player idle; the file table and the properties stay.
        m_hasFile = false;
        m_anchorPos = 0;
    } else if (name != QLatin1String("ao-reload")) {
        // Any command other than "stop" or "ao-reload" throws, but only after it was logged and
        // waited its turn.
        throw PlayerException(0, QStringLiteral("команда «%1» не разрешена").arg(name));
    }
    sendChangedState();
}

void FakePlayer::openFile(const QString& path, bool loadedNow) {
    const double at = now();
    m_paused = true;
    m_hasFile = true;
    // A path not added with `addFile` fails: it gets a default FakeFile and an error on the error
    // stream.
    m_fileFailed = !m_files.contains(path);
    m_file = m_files.value(path);
    // A load answers once the file has loaded, so its delay has passed for the model.
    m_openedAt = loadedNow ? at - m_file.loadDelaySec : at;
    m_anchorPos = 0;
    m_movesFrom = at;
    // The error is sent even when the player is disposed; only the state change is skipped then.
    if (m_fileFailed)
        m_errors.send(PlayerError{0, QStringLiteral("файл не открылся")});
    if (!m_disposed)
        sendChangedState();
}

QCoro::Task<void> FakePlayer::open(QString path) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const QString call = QStringLiteral("open %1").arg(path);
    co_await begin(call);
    openFile(path, false);
}

QCoro::Task<std::optional<double>> FakePlayer::load(QString path) {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const QString call = QStringLiteral("load %1").arg(path);
    co_await begin(call);
    openFile(path, true);
    // `openFile` has already sent the error and the idle state; the load also throws to its
    // caller.
    if (m_fileFailed)
        throw PlayerException(0, QStringLiteral("файл не открылся"));
    co_return m_file.durationSec;
}

QCoro::Task<void> FakePlayer::dispose() {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    m_calls.append(QStringLiteral("dispose"));
    // Set before releasing, so every held operation wakes to a disposed player and throws.
    m_disposed = true;
    releaseOperations();
    co_return;
}

void FakePlayer::report() {
    const std::shared_ptr<AudioPlayer> self = shared_from_this();
    const std::optional<double> duration = durationSec();
    // The length is sent only when it differs from what the last report sent, unlike the state,
    // which is sent every time.
    if (duration != m_reportedDuration) {
        m_reportedDuration = duration;
        m_durations.send(duration);
    }
    const double at = now();
    pauseAtEnd(at);
    if (!m_disposed)
        sendChangedState();
    // Position and playback events need a loaded file; a listener may dispose the player during a
    // send, hence the repeated checks.
    if (m_disposed || !loaded(at))
        return;
    const double pos = position(at);
    m_positions.send(pos);
    if (!m_disposed)
        m_playbackEvents.send(PlaybackEvent{processingAt(at), pos, at, durationSec()});
}

std::shared_ptr<AudioPlayer> FakePlayerFactory::createPlayer() {
    auto player = std::make_shared<FakePlayer>(m_nowSec);
    // `prepare` runs before the player is stored, so a test sees each player already scripted.
    if (prepare)
        prepare(*player);
    m_players.push_back(player);
    return player;
}

} // namespace kiv::testing
