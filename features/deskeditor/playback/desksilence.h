#pragma once

#include "core/base/clocksource.h"
#include "features/deskeditor/playback/deskvoice.h"

#include <QPromise>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kiv {

// The silent output stream of the editor's playback engine: libmpv keeps each player's audio
// output open and plays silence while paused ("audio-stream-silence"), so that a start does not
// wait for the output to open. The engine wants it from its first play until 75 s of pause. This
// part keeps whether it is wanted and applied, the chain of switches (each runs when the one
// before it has finished) and the idle timer. UI thread.
class DeskSilence {
public:
    static constexpr std::chrono::seconds kIdleRelease{75};
    // The players' property of the stream, "yes" or "no".
    static inline const QString kProperty = QStringLiteral("audio-stream-silence");

    // `players` answers the players to switch when a switch runs (the guide's, then the tracks');
    // `gone`, whether the engine has been disposed; `idle` is called from the event loop when the
    // idle timer fires. The source must outlive the part.
    DeskSilence(ClockSource& time, std::function<std::vector<DeskPlayer>()> players,
                std::function<bool()> gone, std::function<void()> idle);

    // Whether the stream is wanted now: a new player is made with it so.
    bool wanted() const { return m_wanted; }
    // Wants the stream on or off, and queues a switch after those before it. The switch does
    // nothing when the engine is gone or the stream already is as wanted by the time it runs;
    // otherwise it sets each player's stream and reopens its output ("ao-reload"), stopping when
    // the engine goes. Failures are ignored, so a failing switch never blocks the later ones. The
    // caller keeps the part alive until the task ends.
    QCoro::Task<void> set(bool wanted);
    // A pause or a seek while paused: `idle` comes kIdleRelease from now, unless armed again or
    // cancelled; only while the stream is wanted.
    void armIdle();
    void cancelIdle() { m_idleTimer.reset(); }

private:
    ClockSource& m_time;
    std::function<std::vector<DeskPlayer>()> m_players;
    std::function<bool()> m_gone;
    std::function<void()> m_idle;
    bool m_wanted = false;
    bool m_applied = false;
    std::shared_ptr<QPromise<void>> m_tail; // the last switch queued; none: all done
    std::unique_ptr<ClockTimer> m_idleTimer;
};

} // namespace kiv
