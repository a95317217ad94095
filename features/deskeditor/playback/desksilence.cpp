/*
 * Serialises the silent-stream switches with a chain of promises: each `set` puts its own promise
 * in `m_tail` and awaits the future of the one before, so switches run in call order. `m_wanted`
 * records the latest request at once, and `m_applied` records what the last switch that ran
 * applied. A switch that finds these equal does nothing, and `armIdle` starts the one-shot idle
 * timer that calls `idle`.
 */
#include "features/deskeditor/playback/desksilence.h"

#include "features/deskeditor/playback/deskplayerops.h"
#include "features/deskeditor/playback/mpvflags.h"

#include <QFuture>
#include <QStringList>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <utility>

namespace kiv {

DeskSilence::DeskSilence(ClockSource& time, std::function<std::vector<DeskPlayer>()> players,
                         std::function<bool()> gone, std::function<void()> idle)
    : m_time(time), m_players(std::move(players)), m_gone(std::move(gone)), m_idle(std::move(idle)) {}

QCoro::Task<void> DeskSilence::set(bool wanted) {
    m_wanted = wanted;
    // Switches run one after the other, each when the one before it has finished.
    const std::shared_ptr<QPromise<void>> before = std::exchange(m_tail, std::make_shared<QPromise<void>>());
    // Held locally so this switch can finish its own promise even after a later call has replaced
    // `m_tail`.
    const std::shared_ptr<QPromise<void>> step = m_tail;
    step->start();
    if (before) {
        QFuture<void> previous = before->future();
        co_await previous;
    }
    // Reads `m_wanted` after waiting, so only the latest request counts. Example: with nothing
    // applied and a switch off still running, `set(true)` then `set(false)` queue two switches,
    // and both find false wanted and applied and do nothing.
    if (!m_gone() && m_applied != m_wanted) {
        const bool on = m_wanted;
        m_applied = on;
        const std::vector<DeskPlayer> players = m_players();
        const QString value = on ? mpvflags::kYes : mpvflags::kNo;
        const QStringList reload{QStringLiteral("ao-reload")};
        for (const DeskPlayer& player : players) {
            if (m_gone())
                break;
            co_await deskplayer::setNative(player, kProperty, value);
            try {
                co_await player->command(reload);
            } catch (const std::exception&) {
            }
        }
    }
    step->finish();
    // Clears the tail only when no later switch has been queued, so none keeps meaning all done.
    if (m_tail == step)
        m_tail.reset();
}

void DeskSilence::armIdle() {
    // No idle release is armed while the stream is not wanted.
    if (!m_wanted)
        return;
    m_idleTimer = m_time.startTimer(kIdleRelease, TimerMode::once, m_idle);
}

} // namespace kiv
