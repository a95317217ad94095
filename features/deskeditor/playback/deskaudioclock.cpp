// The engine's flows on its clock: how a start takes the clock from the first player heard moving,
// how a player joins a running clock, pause, seek and the 100 ms discipline pass. Each flow stops
// at its next look once the clock's generation it began under has changed.
#include "core/base/numbers.h"
#include "core/base/tasks.h"
#include "features/deskeditor/playback/deskaudio.h"
#include "features/deskeditor/playback/deskplayerops.h"
#include "features/deskeditor/playback/mpvflags.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace kiv {

namespace {

using namespace std::chrono_literals;

using mpvflags::kYes;
const QString kPause = QStringLiteral("pause");

// A voice whose target lies within this of its end has ended and is left paused.
constexpr double kEndMarginSec = 0.02;
// The discipline leaves a voice alone this close to its end, where players stop on their own.
constexpr double kDisciplineEndMarginSec = 0.05;

// Taking the clock from the audio: positions polled every 2 ms for up to 1.5 s; a movement
// between 3 ms (more than a read's jitter) and 1 s (less than a stale position) is a start.
constexpr auto kStartPoll = 2ms;
constexpr std::int64_t kStartPatienceUs = 1'500'000;
constexpr double kMinStartMovementSec = 0.003;
constexpr double kMaxStartMovementSec = 1.0;

// Waiting for seeks: a first look after 12 ms, then up to 30 looks 5 ms apart.
constexpr auto kSeekFirstLook = 12ms;
constexpr auto kSeekPoll = 5ms;
constexpr int kSeekRounds = 30;

constexpr auto kSettlePoll = 5ms;

// A join aims this far (plus the latency) ahead of the clock, so that its seek has finished
// before the clock gets there; it tries three times.
constexpr double kJoinLeadSec = 0.15;
constexpr int kJoinTries = 3;
// Unpausing at the clock: missed when the clock is more than 30 ms past the target, on time
// within 1 ms; looks at least every 40 ms.
constexpr double kJoinMissedSec = 0.03;
constexpr double kJoinOnTimeSec = 0.001;
constexpr std::int64_t kJoinMaxPollMs = 40;
// A joined player counts as moving 3 ms past its target; looked for 120 times, 5 ms apart.
constexpr double kMovingSec = 0.003;
constexpr int kMovingRounds = 120;
constexpr auto kMovingPoll = 5ms;

// The discipline takes a clockable voice as a sample once it has left 0: the clock follows the
// first (DeskClock::follow), the others are judged against it (DeskDiscipline::judge).
constexpr double kSampleMinPositionSec = 0.0005;

} // namespace

// --- Time ------------------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::sleep(std::chrono::microseconds duration) {
    SleepAwaiter nap = sleepFor(*m_time, duration);
    co_await std::move(nap);
}

// --- Voices and the clock ----------------------------------------------------------------------

std::vector<DeskAudio::Player> DeskAudio::allPlayers() const {
    std::vector<Player> players{m_guide.player()};
    players.insert(players.end(), m_tracks.players().begin(), m_tracks.players().end());
    return players;
}

std::vector<DeskAudio::Voice> DeskAudio::voices() const {
    std::vector<Voice> out;
    if (const std::optional<Voice> guide = m_guide.voice())
        out.push_back(*guide);
    const std::vector<Voice> tracks = m_tracks.voices();
    out.insert(out.end(), tracks.begin(), tracks.end());
    return out;
}

bool DeskAudio::usable(const Voice& voice) const {
    if (m_discipline.joining(voice.player))
        return false;
    // The guide's voice is gone once another guide was installed.
    if (voice.player == m_guide.player())
        return m_guide.current(voice);
    return m_tracks.holds(voice.player);
}

// The clock runs only while playing: a pause and the disposal stop it, and every start comes
// after a look that the engine still plays.
double DeskAudio::positionSec() const {
    return m_clock.positionSec();
}

// --- Transport ---------------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::play() {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_playing || m_disposed)
        co_return;
    m_playing = true;
    m_silence.cancelIdle();
    m_discipline.start([this] { disciplineTick(); });
    const std::int64_t generation = m_clock.generation();
    co_await setSilence(true);
    if (!restartStale(generation)) {
        const double anchor = m_clock.anchorSec();
        co_await restart(anchor);
    }
}

QCoro::Task<void> DeskAudio::pause() {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (!m_playing || m_disposed)
        co_return;
    m_clock.stop();
    m_playing = false;
    m_discipline.stop();
    m_discipline.clearStrikes();
    const std::vector<Player> players = allPlayers();
    for (const Player& player : players)
        co_await deskplayer::setPaused(player, true);
    if (!m_playing && !m_disposed)
        m_silence.armIdle();
}

QCoro::Task<void> DeskAudio::toggle() {
    if (m_playing)
        co_await pause();
    else
        co_await play();
}

QCoro::Task<void> DeskAudio::seek(double seconds) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    const double position = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    if (m_playing) {
        co_await restart(position);
        co_return;
    }
    m_clock.moveTo(position);
    m_silence.armIdle();
    const std::vector<Voice> all = voices();
    co_await cue(all, position);
}

QCoro::Task<void> DeskAudio::cue(std::vector<Voice> voices, double positionSec) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const std::int64_t generation = m_clock.generation();
    for (const Voice& voice : voices) {
        if (m_disposed || generation != m_clock.generation())
            co_return;
        co_await deskplayer::seek(voice.player, positionSec + voice.offsetSec);
    }
}

QCoro::Task<void> DeskAudio::waitNoStartSettling() {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    while (!m_disposed && m_playing && !m_clock.running())
        co_await sleep(kSettlePoll);
}

QCoro::Task<void> DeskAudio::waitSeeked(std::vector<Player> players) {
    if (players.empty())
        co_return;
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const QString seeking = QStringLiteral("seeking");
    co_await sleep(kSeekFirstLook);
    for (int round = 0; round < kSeekRounds && !m_disposed; ++round) {
        bool any = false;
        for (const Player& player : players) {
            // A failed read counts as a finished seek.
            const std::optional<QString> value = co_await deskplayer::readText(player, seeking);
            any = any || value == kYes;
        }
        if (!any || m_disposed)
            co_return;
        co_await sleep(kSeekPoll);
    }
}

QCoro::Task<void> DeskAudio::restart(double positionSec) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const std::int64_t generation = m_clock.hold(positionSec);
    m_discipline.clearJoins();

    const std::vector<Voice> all = voices();
    std::vector<Player> players;
    for (const Voice& voice : all)
        players.push_back(voice.player);
    for (const Player& player : players) {
        co_await deskplayer::setPaused(player, true);
        if (restartStale(generation))
            co_return;
    }
    for (const Voice& voice : all) {
        if (!usable(voice))
            continue;
        co_await deskplayer::seek(voice.player, m_clock.anchorSec() + voice.offsetSec);
        if (restartStale(generation))
            co_return;
    }
    co_await waitSeeked(players);
    if (restartStale(generation))
        co_return;

    // Ended voices stay paused; a track that begins later (negative target) joins the clock.
    std::vector<Voice> now, later;
    for (const Voice& voice : all) {
        if (!usable(voice))
            continue;
        const double target = m_clock.anchorSec() + voice.offsetSec;
        if (target >= voice.durationSec - kEndMarginSec)
            continue;
        (target >= 0 ? now : later).push_back(voice);
    }
    std::vector<Voice> clockVoices;
    std::vector<double> startPositions;
    for (const Voice& voice : now) {
        if (!voice.clockable || !std::isfinite(voice.durationSec))
            continue;
        const std::optional<double> position = co_await deskplayer::readPosition(voice.player);
        if (restartStale(generation))
            co_return;
        const double target = m_clock.anchorSec() + voice.offsetSec;
        clockVoices.push_back(voice);
        startPositions.push_back(position.value_or(std::max(target, 0.0)));
        m_clock.noteHeldOutput(target, position);
    }

    Stopwatch start(*m_time);
    start.restart();
    bool started = false;
    for (const Voice& voice : now) {
        if (!usable(voice))
            continue;
        co_await deskplayer::setPaused(voice.player, false);
        started = true;
        if (restartStale(generation))
            co_return;
    }
    if (!clockVoices.empty())
        co_await clockFromAudio(generation, clockVoices, startPositions, start);
    else if (started)
        co_await clockByLatency(generation, start);
    if (restartStale(generation))
        co_return;
    if (!m_clock.running())
        m_clock.start(m_clock.anchorSec());
    for (const Voice& voice : later) {
        startDetached(join(voice));
    }
}

QCoro::Task<void> DeskAudio::clockFromAudio(std::int64_t generation, std::vector<Voice> clockVoices,
                                            std::vector<double> startPositions, Stopwatch start) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    while (start.elapsedUs() < kStartPatienceUs) {
        co_await sleep(kStartPoll);
        if (restartStale(generation))
            co_return;
        bool anyUsable = false;
        for (size_t i = 0; i < clockVoices.size(); ++i) {
            const Voice& voice = clockVoices[i];
            if (!usable(voice))
                continue;
            anyUsable = true;
            const std::optional<double> position = co_await deskplayer::readPosition(voice.player);
            if (restartStale(generation))
                co_return;
            if (!position || !usable(voice))
                continue;
            const double movement = *position - startPositions[i];
            if (movement > kMinStartMovementSec && movement < kMaxStartMovementSec) {
                m_clock.measuredStart(start.elapsedSec() - movement / m_clock.speed());
                m_clock.start(*position - voice.offsetSec);
                co_return;
            }
        }
        if (!anyUsable) {
            co_await clockByLatency(generation, start);
            co_return;
        }
    }
}

QCoro::Task<void> DeskAudio::clockByLatency(std::int64_t generation, Stopwatch start) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const std::int64_t waitUs = roundToInt(m_clock.latencySec() * 1e6) - start.elapsedUs();
    if (waitUs > 0)
        co_await sleep(std::chrono::microseconds(waitUs));
    if (restartStale(generation) || m_clock.running())
        co_return;
    m_clock.startByLatency(start.elapsedSec());
}

// --- Joins -------------------------------------------------------------------------------------

bool DeskAudio::joinStale(std::int64_t generation, const Player& player, std::int64_t ticket) const {
    return restartStale(generation) || !m_discipline.holds(player, ticket);
}

QCoro::Task<void> DeskAudio::joinAll(std::vector<Voice> voices) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    std::vector<QCoro::Task<void>> joins;
    for (const Voice& voice : voices)
        joins.push_back(join(voice));
    for (const QCoro::Task<void>& each : joins)
        co_await each;
}

QCoro::Task<void> DeskAudio::join(Voice voice) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    const Player player = voice.player;
    const std::int64_t generation = m_clock.generation();
    const std::int64_t ticket = m_discipline.enter(player);
    try {
        co_await deskplayer::setPaused(player, true);
        bool placed = false;
        for (int attempt = 0; attempt < kJoinTries && !placed; ++attempt) {
            if (joinStale(generation, player, ticket))
                break;
            // Aim far enough ahead for the seek to finish and the held output to play out,
            // never before the track's own 0.
            const double leadSec =
                (m_clock.latencySec() + kJoinLeadSec + m_clock.heldOutputSec()) * m_clock.speed();
            const double targetSec = std::max(positionSec() + leadSec, -voice.offsetSec);
            const double targetPosition = voice.offsetSec + targetSec;
            if (targetPosition >= voice.durationSec - kEndMarginSec) {
                // The player waits at its end.
                co_await deskplayer::seek(player, voice.durationSec);
                placed = true;
                break;
            }
            co_await deskplayer::seek(player, targetPosition);
            const std::vector<Player> seeking{player};
            co_await waitSeeked(seeking);
            if (joinStale(generation, player, ticket))
                break;
            // The player's sound begins where it now says it stands: behind the place asked for
            // by what its output still holds, the silence it plays while paused (0.2 s in
            // libmpv's own buffer). Aiming at the place asked for would start it that much late.
            const std::optional<double> reported = co_await deskplayer::readPosition(player);
            const double startPosition =
                m_clock.noteHeldOutput(targetPosition, reported) ? *reported : targetPosition;
            if (co_await unpauseWhenClockAt(voice, startPosition - voice.offsetSec, generation, ticket)) {
                co_await waitMoving(voice, startPosition, generation, ticket);
                placed = true;
            }
        }
        // Three targets missed: play anyway, the discipline judges it from here.
        if (!placed && !joinStale(generation, player, ticket))
            co_await deskplayer::setPaused(player, false);
    } catch (const std::exception&) {
    }
    m_discipline.leave(player, ticket);
}

QCoro::Task<bool> DeskAudio::unpauseWhenClockAt(Voice voice, double targetSec, std::int64_t generation,
                                                std::int64_t ticket) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    for (;;) {
        if (joinStale(generation, voice.player, ticket))
            co_return true;
        // Unpaused `latencySec` of wall time early, so that its sound starts on time.
        const double speed = m_clock.speed();
        const double left = targetSec - m_clock.latencySec() * speed - positionSec();
        std::int64_t waitMs = 5;
        if (m_clock.running()) {
            if (left < -kJoinMissedSec * speed)
                co_return false;
            if (left <= kJoinOnTimeSec * speed) {
                co_await deskplayer::setPaused(voice.player, false);
                co_return true;
            }
            waitMs = std::clamp<std::int64_t>(roundToInt(left / speed * 1000), 1, kJoinMaxPollMs);
        }
        co_await sleep(std::chrono::milliseconds(waitMs));
    }
}

QCoro::Task<void> DeskAudio::waitMoving(Voice voice, double targetPositionSec, std::int64_t generation,
                                        std::int64_t ticket) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    for (int round = 0; round < kMovingRounds; ++round) {
        if (joinStale(generation, voice.player, ticket))
            co_return;
        const std::optional<double> position = co_await deskplayer::readPosition(voice.player);
        if (joinStale(generation, voice.player, ticket))
            co_return;
        if (position && *position > targetPositionSec + kMovingSec)
            co_return;
        co_await sleep(kMovingPoll);
    }
}

// --- Discipline --------------------------------------------------------------------------------

void DeskAudio::disciplineTick() {
    if (!m_playing || !m_clock.running() || !m_discipline.due(m_clock.sinceStartUs()))
        return;
    startDetached(discipline());
}

QCoro::Task<void> DeskAudio::discipline() {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const DeskDiscipline::Pass pass(m_discipline);
    const std::int64_t generation = m_clock.generation();

    // Each sample is the editor position a voice implies, beside the clock's position at the
    // moment it was read: positions read at different moments compare through the clock.
    struct Sample {
        Voice voice;
        double positionSec;
        double clockSec;
        std::int64_t readUs;
    };
    std::vector<Sample> samples;
    const std::vector<Voice> all = voices();
    const QString eofReached = QStringLiteral("eof-reached");
    for (const Voice& voice : all) {
        if (m_discipline.joining(voice.player))
            continue;
        const std::optional<QString> paused = co_await deskplayer::readText(voice.player, kPause);
        const std::optional<QString> atEnd = co_await deskplayer::readText(voice.player, eofReached);
        if (restartStale(generation))
            co_return;
        if (!paused || !atEnd)
            continue;
        const std::optional<double> position = co_await deskplayer::readPosition(voice.player);
        if (restartStale(generation))
            co_return;
        if (!position)
            continue;
        const double clockSec = positionSec();
        const std::int64_t readUs = m_time->nowUs();
        if (!usable(voice) || *atEnd == kYes || *position >= voice.durationSec - kDisciplineEndMarginSec)
            continue;
        if (*paused == kYes) {
            startDetached(join(voice));
        } else if (voice.clockable && *position > kSampleMinPositionSec) {
            samples.push_back(Sample{voice, *position - voice.offsetSec, clockSec, readUs});
        }
    }
    if (restartStale(generation) || !m_clock.running() || samples.empty())
        co_return;

    const Sample& reference = samples.front();
    const double referenceLead = reference.positionSec - reference.clockSec;
    const double speed = m_clock.speed();
    m_clock.follow(reference.positionSec, reference.clockSec,
                   double(m_time->nowUs() - reference.readUs) / 1e6);
    for (size_t i = 1; i < samples.size(); ++i) {
        const Sample& sample = samples[i];
        const double apartSec = std::abs((sample.positionSec - sample.clockSec) - referenceLead) / speed;
        if (m_discipline.judge(sample.voice.player, apartSec))
            startDetached(join(sample.voice));
    }
}

} // namespace kiv
