#pragma once

#include "core/audio/audioplayer.h"
#include "core/audio/guideinstrument.h"
#include "core/music/noteevent.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kiv {

// The guide of a practice run: the melody rendered to a WAV file with a tail of silence, the
// player that plays it, the engine's subscriptions to that player, the guide's volume, and the
// mark of an end that a new start has not yet left (a guide that stood at its end when the run
// was cued reports that end again before its seek arrives).
//
// UI thread, owned by the practice engine, which deletes the file when it goes. `prepare` and
// `cueAt` touch the part after their waits: they are reached only through engine flows that hold
// the engine alive, and say through `gone` when it was disposed meanwhile. The other tasks touch
// it only before their first wait.
class RunGuide {
public:
    // The silence after the last note, besides a positive note offset.
    static constexpr double kTailSec = 0.8;

    explicit RunGuide(std::shared_ptr<AudioPlayer> player);

    // What the melody is rendered from: the prepared notes, at the run's speed, in a timbre.
    struct Render {
        std::vector<NoteEvent> notes;
        double speed = 1;
        GuideInstrument instrument = GuideInstrument::tone;
    };
    // Renders the melody into a new file in `folder`, in a background computation, with the tail
    // for a note offset of `offsetSec`, and loads it into the player. The new file replaces the
    // previous one, which is deleted. When `gone` holds after the rendering, the new file is
    // deleted and nothing changes; a file that cannot be written is deleted and its failure
    // thrown as a UserError with the system's reason. A failed load is thrown too.
    QCoro::Task<void> prepare(Render render, QString folder, double offsetSec, std::function<bool()> gone);
    // The length of the rendered tail: the one `prepare` rendered, or before it the one it would
    // render for `offsetSec` (fixed from the first call on).
    double renderedTailSec(double offsetSec) const;

    // The player's positions, states and, when `onEvent` is given, playback events go to the
    // callbacks until `stopListening`.
    void listen(std::function<void(double)> onPosition, std::function<void(const PlayerState&)> onState,
                std::function<void(const PlaybackEvent&)> onEvent);
    void stopListening();

    // Whether the player stands at the end of the file.
    bool completed() const;
    // Whether `state` is the end of the guide: a completed state that is not the stale end, which
    // a state that is not completed clears.
    bool endsWith(const PlayerState& state);
    bool staleEnd() const { return m_staleEnd; }

    // Readies the player for a start at `t` run seconds: a guide that ended is loaded again (a
    // failed load is ignored), then, unless `gone` holds, the end it may still stand at is
    // marked stale, and its volume is set and it is moved to `t`; a failure of those is ignored.
    QCoro::Task<void> cueAt(double t, std::function<bool()> gone);
    // To `t` run seconds, to the microsecond; a failure is thrown.
    QCoro::Task<void> seek(double t);
    // Started without waiting; a failure is ignored.
    void play();
    // A failure is thrown.
    QCoro::Task<void> pause();

    // 0 to 1: kept, and set on the player.
    QCoro::Task<void> setVolume(double v);
    // The starting volume, before anything plays.
    void presetVolume(double v) { m_volume = v; }
    double volume() const { return m_volume; }

    void deleteFile();

    const std::shared_ptr<AudioPlayer>& player() const { return m_player; }
    const std::optional<QString>& path() const { return m_path; }

private:
    std::shared_ptr<AudioPlayer> m_player;
    PlayerSubscription m_positionSub;
    PlayerSubscription m_stateSub;
    PlayerSubscription m_eventSub;
    std::optional<QString> m_path;
    double m_volume = 1.0;
    bool m_staleEnd = false;
    mutable std::optional<double> m_renderedTailSec;
};

} // namespace kiv
