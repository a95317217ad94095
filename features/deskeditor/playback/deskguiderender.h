#pragma once

#include "core/base/clocksource.h"
#include "core/music/noteevent.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kiv {

class DeskGuideMix;

// What a guide render hands back: whether its file was written, and the kept sum of the guide
// for the next render.
struct DeskGuideRendering {
    bool written = false;
    std::shared_ptr<DeskGuideMix> mix;
};

// The guide's render of the editor's playback engine: which notes the guide is (being) rendered
// from and the generation that every new render raises, the debounce of the renders asked for
// while editing (its timer, the notes waiting, whether a debounced render runs), and the kept sum
// that lets a render after a small edit mix only what changed. The engine (DeskAudio) runs the
// renders and installs the guide; this part keeps their state and rules. UI thread; only the
// render itself runs in a background computation, on copies.
class DeskGuideRender {
public:
    // A render at most once per quiet period after the last edit; a debounced render that still
    // runs is looked at again after kBusyRetry, and an edit made during it is rendered kAfterRender
    // after it.
    static constexpr std::chrono::milliseconds kQuietPeriod{220};
    static constexpr std::chrono::milliseconds kBusyRetry{120};
    static constexpr std::chrono::milliseconds kAfterRender{10};

    // `due` is called from the event loop when the debounce wants a render (`takeDue`). The
    // source must outlive the part.
    DeskGuideRender(ClockSource& time, std::function<void()> due);
    ~DeskGuideRender();
    DeskGuideRender(const DeskGuideRender&) = delete;
    DeskGuideRender& operator=(const DeskGuideRender&) = delete;

    // Whether the two lists sound alike: the same events apart from syllables and the not-sung
    // flag, which do not change the guide.
    static bool soundsSame(const QList<NoteEvent>& a, const QList<NoteEvent>& b);

    // A render of `notes` begins: they are the guide's notes from now on. Answers its generation,
    // which every later `begin` makes stale.
    std::int64_t begin(QList<NoteEvent> notes);
    bool current(std::int64_t generation) const { return generation == m_generation; }
    // The guide of `generation` failed: when it is still current, which notes the guide sounds
    // is unknown, so that the next request renders again.
    void forget(std::int64_t generation);
    // The guide's notes, none when unknown.
    const std::optional<QList<NoteEvent>>& notes() const { return m_notes; }

    // Renders the guide of `notes` (the piano's timbre) into `path` in a background computation,
    // with the kept sum, which the render has until it hands it back.
    QFuture<DeskGuideRendering> render(QList<NoteEvent> notes, QString path);
    // The render of `generation` handed back `mix`: kept unless a newer render's is.
    void keep(std::int64_t generation, std::shared_ptr<DeskGuideMix> mix);

    // While editing: `notes` are to be rendered after the quiet period, unless the guide already
    // sounds like them (or is being rendered from such notes); then nothing waits any more.
    void schedule(QList<NoteEvent> notes);
    // The debounce is due: the notes to render now, none when nothing waits or a debounced render
    // still runs (then it looks again after kBusyRetry). With notes, a debounced render runs until
    // `rendered`.
    std::optional<QList<NoteEvent>> takeDue();
    // The debounced render ended: notes that came meanwhile are rendered kAfterRender from now.
    void rendered();
    bool waiting() const { return m_pending.has_value(); }
    // Disposal: nothing waits, and the kept sum goes.
    void cancel();

private:
    void restartTimer(std::chrono::milliseconds delay);

    ClockSource& m_time;
    std::function<void()> m_due;
    std::unique_ptr<ClockTimer> m_timer;
    std::optional<QList<NoteEvent>> m_pending;
    bool m_busy = false; // a debounced render runs
    std::int64_t m_generation = 0;
    std::optional<QList<NoteEvent>> m_notes;
    // The kept sum of the last guide render, none while a render has it; `m_mixGeneration` is
    // the generation it was rendered for.
    std::shared_ptr<DeskGuideMix> m_mix;
    std::int64_t m_mixGeneration = 0;
};

} // namespace kiv
