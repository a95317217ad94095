#pragma once

#include "core/base/clocksource.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kiv {

// The preview of a note-offset change: shown from each change until 1500 ms after the last one,
// so that the singer sees where the notes moved to. Its timer comes from the ClockSource. UI
// thread, owned by the practice engine.
class OffsetPreview {
public:
    static constexpr std::chrono::milliseconds kShownFor{1500};

    // `onHidden` is told when the preview goes by itself.
    OffsetPreview(std::shared_ptr<ClockSource> time, std::function<void()> onHidden);

    // Shows the preview for kShownFor from now, however long it has shown already.
    void show();
    // Its timer stops: the preview stays as it stands, and nothing is told any more.
    void cancel() { m_timer.reset(); }
    bool shown() const { return m_shown; }

private:
    std::shared_ptr<ClockSource> m_time;
    std::function<void()> m_onHidden;
    bool m_shown = false;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace kiv
