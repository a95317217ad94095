// The engine's flows over its guide and tracks: loading, tempo and key, offset, volumes, the silent
// output stream and disposal. Everything that starts and stops the players is deskaudioclock.cpp;
// the state lives in the parts (deskaudio.h).
#include "features/deskeditor/playback/deskaudio.h"

#include "core/base/tasks.h"
#include "core/base/tempfiles.h"
#include "features/deskeditor/playback/deskplayerops.h"
#include "features/deskeditor/playback/mpvflags.h"

#include <QFuture>
#include <qcoro/qcorofuture.h>

#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace kiv {

namespace {

using namespace std::chrono_literals;

// waitLoaded returns this as the length of a file that is still playing but never reported one;
// restart leaves voices with a non-finite length out of the clock voices.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A new length is looked for 150 times, 10 ms apart: 1.5 s, after which the file is taken as
// playing with an unknown length unless the player says it has no file.
constexpr int kLoadedRounds = 150;
constexpr auto kLoadedRoundPause = 10ms;

using mpvflags::kNo;
using mpvflags::kYes;

// Reads a player property's text as a number, trimming whitespace first, so " 12.5\n" gives 12.5;
// text that does not parse, and NaN, give nullopt, which waitLoaded's value_or(0.0) treats as no
// length yet.
std::optional<double> parseNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || std::isnan(value))
        return std::nullopt;
    return value;
}

} // namespace

// The Passkey is private, so this is the only way to build an engine, and it always ends up in a
// shared_ptr, which every flow's shared_from_this needs.
std::shared_ptr<DeskAudio> DeskAudio::create(AudioPlayerFactory& players, KnownFolders& folders,
                                             std::shared_ptr<ClockSource> clock) {
    return std::make_shared<DeskAudio>(Passkey{}, players, folders, std::move(clock));
}

std::shared_ptr<DeskAudio> makeDeskAudio(AudioPlayerFactory& players, KnownFolders& folders) {
    return DeskAudio::create(players, folders, systemClockSource());
}

// m_time is declared before the parts, so *m_time is valid when they take it; the render's timer
// starts guideTimerFired detached, and the silence part gets the player list, the disposed flag
// and an idle callback.
DeskAudio::DeskAudio(Passkey, AudioPlayerFactory& players, KnownFolders& folders,
                     std::shared_ptr<ClockSource> clock)
    : m_playerFactory(players), m_folders(folders), m_time(std::move(clock)),
      m_guide(m_playerFactory.createPlayer()), m_clock(*m_time), m_discipline(*m_time),
      m_render(*m_time, [this] { startDetached(guideTimerFired()); }),
      m_silence(
          *m_time, [this] { return allPlayers(); }, [this] { return m_disposed; },
          [this] {
              // An idle timer that fires after play() began or after disposal must not turn the
              // silent stream off.
              if (m_playing || m_disposed)
                  return;
              startDetached(setSilence(false));
          }) {}

// The guide's file goes with its part.
DeskAudio::~DeskAudio() = default;

// --- Players -----------------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::prepPlayer(Player player) {
    // A new player takes the silence setting currently wanted, so a player made during playback
    // matches the running ones.
    const QString silenceValue = m_silence.wanted() ? kYes : kNo;
    co_await deskplayer::setNative(player, DeskSilence::kProperty, silenceValue);
    const QString keepOpenPause = QStringLiteral("keep-open-pause");
    co_await deskplayer::setNative(player, keepOpenPause, kNo);
}

QCoro::Task<double> DeskAudio::waitLoaded(Player player) {
    // Holds the engine across the sleeps and reads, so a flow awaiting this outlives a dropped
    // last owner.
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const QString duration = QStringLiteral("duration");
    // The first round reads at once and later rounds pause first, so the worst case is 149 pauses
    // of 10 ms.
    for (int round = 0; round < kLoadedRounds; ++round) {
        if (round > 0)
            co_await sleep(kLoadedRoundPause);
        // A disposed player (the engine's or a superseded track list's) never loads.
        if (m_disposed || player->disposed())
            co_return 0.0;
        const std::optional<QString> text = co_await deskplayer::readText(player, duration);
        if (m_disposed || player->disposed())
            co_return 0.0;
        // A failed read, unparsable text and a length of 0 all count as not loaded yet.
        const double length = text ? parseNumber(*text).value_or(0.0) : 0.0;
        if (length > 0)
            co_return length;
    }
    const QString eofReached = QStringLiteral("eof-reached");
    const QString idleActive = QStringLiteral("idle-active");
    const std::optional<QString> atEnd = co_await deskplayer::readText(player, eofReached);
    const std::optional<QString> idle = co_await deskplayer::readText(player, idleActive);
    // A player at its end or idle has no file playing, so 0 is returned; otherwise the file is
    // taken as playing with an unknown length.
    if (atEnd == kYes || idle == kYes)
        co_return 0.0;
    co_return kInfinity;
}

// --- Tracks ------------------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::setTracks(DeskTracks tracks) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    // tracksSuperseded compares this generation at each step after an await; a later setTracks or
    // disposal makes it stale.
    const DeskTrackPlayers::Load load(m_tracks);
    const std::int64_t generation = load.generation();

    // The players of an earlier call that still runs are among these: they go too, and that
    // call stops at its next look.
    const std::vector<Player> old = m_tracks.takePlayers();
    for (const Player& player : old) {
        // The discipline stops tracking the old players before they are disposed, so it neither
        // joins nor judges them.
        m_discipline.forget(player);
    }
    co_await deskplayer::disposeAll(old);
    if (tracksSuperseded(generation))
        co_return;
    m_tracks.setTracks(tracks);

    std::vector<Player> made;
    std::vector<double> lengths;
    // made and lengths grow together, one entry per player actually created, so setLengths gets
    // matching vectors.
    for (const std::shared_ptr<DeskTrack>& track : std::as_const(tracks)) {
        if (tracksSuperseded(generation))
            break;
        Player player;
        try {
            player = m_playerFactory.createPlayer();
        } catch (const std::exception&) {
            // A failing factory ends the loop: this track and the ones after it get no player.
            break;
        }
        // The player is registered before it is opened, so a superseding call's takePlayers also
        // disposes it mid-load.
        m_tracks.add(player);
        made.push_back(player);
        double length = 0;
        try {
            co_await prepPlayer(player);
            // A path that is no existing local file never reaches the player.
            if (track->fileExists() && !tracksSuperseded(generation)) {
                const QString path = track->path;
                co_await player->open(path);
                // A muted track is opened at level 0, keeping its stored volume for later.
                const double volume = track->muted ? 0.0 : track->volume;
                co_await player->setVolume(volume);
                length = co_await waitLoaded(player);
            }
        } catch (const std::exception&) {
            // A failed prep, open or volume leaves the player in place with length 0.
            length = 0;
        }
        lengths.push_back(length);
    }
    if (tracksSuperseded(generation)) {
        // Only this call's players are disposed; the newer call owns the track list from here.
        co_await deskplayer::disposeAll(made);
        co_return;
    }
    // New players take the current speed and key before they are cued or joined.
    co_await applyRateAndPitch();
    if (tracksSuperseded(generation)) {
        co_await deskplayer::disposeAll(made);
        co_return;
    }
    m_tracks.setLengths(made, lengths);
    const std::vector<Voice> voices = m_tracks.voices();
    // While playing, each voice joins the running clock; paused, each is cued to the clock
    // position plus its offset.
    if (m_playing)
        co_await joinAll(voices);
    else
        co_await cue(voices, positionSec());
}

double DeskAudio::tracksEndSec() const {
    return m_tracks.endSec();
}

// --- Tempo and key -----------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::applyRateAndPitch() {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    const double factor = m_tracks.pitchFactor();
    const double speed = m_clock.speed();
    // With no transpose, a failed chain is reported as unshifted rather than refused, since no
    // shift was asked for.
    const bool shifted = m_tracks.transpose() != 0;
    // Only track players get the key; the guide's speed is set separately by setSpeed and
    // installGuide.
    const std::vector<Player> players = m_tracks.beginKey();
    bool refused = false;
    for (size_t i = 0; i < players.size(); ++i) {
        if (m_disposed)
            co_return;
        const Player player = players[i];
        PitchMethod method = PitchMethod::refused;
        try {
            co_await player->setSpeed(speed);
            method = co_await player->setPitch(factor);
        } catch (const std::exception&) {
            // The chain's outcome is unknown: the key cannot be counted on.
            method = shifted ? PitchMethod::refused : PitchMethod::unshifted;
        }
        // A disposal during the awaits ends the pass before m_tracks is touched.
        if (m_disposed)
            co_return;
        refused = refused || method == PitchMethod::refused;
        m_tracks.keyTaken(i, player, method, factor);
    }
    // One refused player is enough to report the filters as not working.
    m_tracks.setFiltersOk(!refused);
}

QCoro::Task<void> DeskAudio::setSpeed(double factor) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    // A NaN factor is ignored rather than passed to the clock.
    if (m_disposed || std::isnan(factor))
        co_return;
    const double position = positionSec();
    // The clock is given the current position so the speed change keeps it continuous; the rate
    // sent to players is read back from the clock, not taken from factor.
    m_clock.setSpeed(factor, position);
    const double rate = m_clock.speed();
    const Player guide = m_guide.player();
    try {
        co_await guide->setSpeed(rate);
    } catch (const std::exception&) {
    }
    co_await applyRateAndPitch();
    // While playing, a restart at the current position lines all players up again at the new rate
    // and key.
    if (m_playing && !m_disposed)
        co_await seek(positionSec());
}

QCoro::Task<void> DeskAudio::setTranspose(int semitones) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    m_tracks.setTranspose(semitones);
    co_await applyRateAndPitch();
    if (m_playing && !m_disposed)
        co_await seek(positionSec());
}

// --- Offset and volumes ------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::setTrackOffset(double seconds) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    // setOffset returning false means nothing changed, so no player is moved.
    if (m_disposed || !m_tracks.setOffset(seconds))
        co_return;
    const std::vector<Voice> voices = m_tracks.voices();
    if (m_playing)
        co_await joinAll(voices);
    else
        co_await cue(voices, positionSec());
}

QCoro::Task<void> DeskAudio::setTrackVolume(int index, double volume, std::optional<bool> muted) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    const std::optional<DeskTrackPlayers::Level> changed = m_tracks.setVolume(index, volume, muted);
    // No level means no player needs a new volume.
    if (!changed)
        co_return;
    const Player player = changed->player;
    const double level = changed->level;
    try {
        // A failed volume call is ignored; the stored volume stays as set.
        co_await player->setVolume(level);
    } catch (const std::exception&) {
    }
}

QCoro::Task<void> DeskAudio::setGuideVolume(double volume) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    m_guide.setVolume(volume);
    const double level = m_guide.volume();
    const Player guide = m_guide.player();
    try {
        co_await guide->setVolume(level);
    } catch (const std::exception&) {
    }
}

// --- The guide ---------------------------------------------------------------------------------

QCoro::Task<void> DeskAudio::setGuideNotes(QList<NoteEvent> notes) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    // The generation marks this request; a later setGuideNotes or scheduled render makes it stale,
    // which guideStale checks after each await.
    const std::int64_t generation = m_render.begin(notes);
    if (notes.isEmpty()) {
        co_await removeGuide(generation);
        co_return;
    }

    QString path;
    try {
        // The file name carries the current microsecond time and is created exclusively; a failure
        // drops the generation and keeps the old guide.
        path = tempfiles::createExclusive(m_folders.temporary(), QStringLiteral("desk_guide_"),
                                          tempfiles::nowUs(), QStringLiteral(".wav"));
    } catch (const std::exception&) {
        m_render.forget(generation);
        co_return;
    }
    QFuture<DeskGuideRendering> rendering = m_render.render(notes, path);
    const DeskGuideRendering outcome = co_await rendering;
    // The rendered mix is kept even if this file is never installed, unless the engine was
    // disposed meanwhile.
    if (!m_disposed)
        m_render.keep(generation, outcome.mix);
    if (!outcome.written) {
        DeskGuideVoice::deleteFile(path);
        m_render.forget(generation);
        co_return;
    }
    // A newer request or a disposal arrived during rendering: this file is dropped and nothing is
    // installed.
    if (guideStale(generation)) {
        DeskGuideVoice::deleteFile(path);
        co_return;
    }
    // A start that has not yet set the clock running is waited out, so installing does not disturb
    // the clock being taken; staleness is checked again afterwards.
    co_await waitNoStartSettling();
    if (guideStale(generation)) {
        DeskGuideVoice::deleteFile(path);
        co_return;
    }
    co_await installGuide(generation, path);
}

QCoro::Task<void> DeskAudio::removeGuide(std::int64_t generation) {
    co_await waitNoStartSettling();
    if (guideStale(generation))
        co_return;
    // remove hands back the old file's path, deleted only after the player was told to stop.
    const std::optional<QString> old = m_guide.remove();
    m_discipline.forget(m_guide.player());
    // A player never prepared has never opened a file, so there is nothing to stop.
    if (m_guide.prepared()) {
        const Player guide = m_guide.player();
        try {
            co_await guide->stop();
        } catch (const std::exception&) {
        }
    }
    DeskGuideVoice::deleteFile(old);
}

QCoro::Task<void> DeskAudio::installGuide(std::int64_t generation, QString path) {
    // From here on the previous guide's file is the one to delete.
    const std::optional<QString> old = m_guide.install(path);
    m_discipline.forget(m_guide.player());
    const Player guide = m_guide.player();
    try {
        // Preparation happens once per guide player; later guides reuse it.
        if (!m_guide.prepared()) {
            co_await prepPlayer(guide);
            m_guide.markPrepared();
        }
        co_await guide->open(path);
        // Volume, speed and length are skipped when a newer request arrived during the open.
        if (!guideStale(generation)) {
            const double volume = m_guide.volume();
            const double rate = m_clock.speed();
            try {
                co_await guide->setVolume(volume);
                co_await guide->setSpeed(rate);
            } catch (const std::exception&) {
            }
            const double length = co_await waitLoaded(guide);
            if (!guideStale(generation)) {
                m_guide.setDurationSec(length);
                // The negated test also catches NaN; a guide with no length is not played and its
                // generation is forgotten.
                if (!(length > 0)) {
                    m_render.forget(generation);
                } else if (m_playing) {
                    // The guide joins as a clockable voice at offset 0 with the measured length,
                    // which may be infinite.
                    const Voice voice{guide, 0.0, length, true};
                    co_await join(voice);
                } else {
                    co_await deskplayer::seek(guide, positionSec());
                }
            }
        }
    } catch (const std::exception&) {
        m_render.forget(generation);
    }
    // The previous guide's file is deleted whatever happened above.
    DeskGuideVoice::deleteFile(old);
    // After a disposal during installation, the new file is deleted too.
    if (m_disposed)
        DeskGuideVoice::deleteFile(path);
}

void DeskAudio::scheduleGuide(QList<NoteEvent> notes) {
    if (m_disposed)
        return;
    // The render part debounces the notes; its timer later runs guideTimerFired.
    m_render.schedule(std::move(notes));
}

QCoro::Task<void> DeskAudio::guideTimerFired() {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    if (m_disposed)
        co_return;
    const std::optional<QList<NoteEvent>> notes = m_render.takeDue();
    if (!notes)
        co_return;
    co_await setGuideNotes(*notes);
    // Runs only after setGuideNotes has finished its whole flow.
    m_render.rendered();
}

// --- The silent output stream ------------------------------------------------------------------

QCoro::Task<void> DeskAudio::setSilence(bool wanted) {
    const std::shared_ptr<DeskAudio> self = shared_from_this();
    co_await m_silence.set(wanted);
}

// --- Disposal ----------------------------------------------------------------------------------

void DeskAudio::dispose() {
    // A second call does nothing, and m_disposed is set first so every running flow stops at its
    // next look.
    if (m_disposed)
        return;
    m_disposed = true;
    m_clock.halt();
    m_playing = false;
    m_discipline.stop();
    m_render.cancel();
    m_silence.cancelIdle();
    // The guide's player comes first, then the track players; takePlayers empties the track list
    // so no later step reaches them.
    std::vector<Player> players{m_guide.player()};
    const std::vector<Player> tracks = m_tracks.takePlayers();
    players.insert(players.end(), tracks.begin(), tracks.end());
    m_discipline.clear();
    // Disposal of the players runs detached; the guide file is deleted at once, without waiting
    // for it.
    startDetached(deskplayer::disposeAll(players));
    DeskGuideVoice::deleteFile(m_guide.remove());
}

} // namespace kiv
