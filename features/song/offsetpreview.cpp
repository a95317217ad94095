/*
 * Each show replaces the pending one-shot timer, whose firing clears `shown` and calls `onHidden`.
 */
#include "features/song/offsetpreview.h"

#include <utility>

namespace kiv {

OffsetPreview::OffsetPreview(std::shared_ptr<ClockSource> time, std::function<void()> onHidden)
    : m_time(std::move(time)), m_onHidden(std::move(onHidden)) {}

void OffsetPreview::show() {
    // Ends the earlier timer before a new one starts, as `cancel` does.
    m_timer.reset();
    m_shown = true;
    m_timer = m_time->startTimer(kShownFor, TimerMode::once, [this] {
        m_shown = false;
        m_onHidden();
    });
}

} // namespace kiv
