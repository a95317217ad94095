/*
 * Keeps the guide render's state on the UI thread and leaves only the rendering itself to a
 * worker. `begin` records the notes and raises the generation, `render` lends the kept mix to
 * `renderGuideFile`, and `keep` takes a handed-back mix only when it is from a newer render than
 * the one kept. While editing, `schedule` arms the quiet-period timer, whose firing calls `due`,
 * and `takeDue` hands out the waiting notes while marking a debounced render busy. `rendered`
 * clears that flag and re-arms the timer when notes arrived meanwhile, and `cancel` drops the
 * timer, the waiting notes and the kept mix.
 */
#include "features/deskeditor/playback/deskguiderender.h"

#include "core/audio/guideinstrument.h"
#include "features/deskeditor/playback/deskaudiomix.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <span>
#include <utility>

namespace kiv {

namespace {

// The input of the guide render, copied into the background computation.
struct GuideJob {
    QList<NoteEvent> notes;
    QString path;
};

// In a background computation: the guide of the notes in the piano's timbre, written to the
// job's file and flushed. Touches nothing of the event loop.
DeskGuideRendering renderGuideFile(GuideJob job, std::shared_ptr<DeskGuideMix> mix) {
    // Starts as not written but already carries the mix, so the caller gets the sum back even when
    // the file cannot be opened or rendering throws.
    DeskGuideRendering outcome{false, mix};
    try {
        const QByteArray wav =
            mix->render(std::span<const NoteEvent>(job.notes.constData(), size_t(job.notes.size())),
                        GuideInstrument::piano);
        QFile file(job.path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return outcome;
        // Counts as written only when every byte went out and the flush succeeded; closing can
        // still report an error, which is checked next.
        outcome.written = file.write(wav) == wav.size() && file.flush();
        file.close();
        outcome.written = outcome.written && file.error() == QFileDevice::NoError;
    } catch (...) {
        outcome.written = false;
    }
    return outcome;
}

} // namespace

DeskGuideRender::DeskGuideRender(ClockSource& time, std::function<void()> due)
    : m_time(time), m_due(std::move(due)) {}

DeskGuideRender::~DeskGuideRender() = default;

bool DeskGuideRender::soundsSame(const QList<NoteEvent>& a, const QList<NoteEvent>& b) {
    // Two lists sharing one buffer with the same size are equal without comparing events, a cheap
    // case for implicitly shared copies.
    if (a.constData() == b.constData() && a.size() == b.size())
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const NoteEvent& x = a[i];
        const NoteEvent& y = b[i];
        // Only these fields are compared, so an edit that changes any other field of an event does
        // not count as a change of sound.
        if (x.midi != y.midi || x.start != y.start || x.end != y.end || x.silent != y.silent ||
            x.vibrato != y.vibrato || x.cents != y.cents)
            return false;
    }
    return true;
}

std::int64_t DeskGuideRender::begin(QList<NoteEvent> notes) {
    m_notes = std::move(notes);
    // Pre-increment: the first `begin` answers 1, so the initial generation 0 never matches a real
    // render.
    return ++m_generation;
}

void DeskGuideRender::forget(std::int64_t generation) {
    // A stale generation leaves the notes alone, because a newer `begin` has already set them.
    if (current(generation))
        m_notes.reset();
}

QFuture<DeskGuideRendering> DeskGuideRender::render(QList<NoteEvent> notes, QString path) {
    // Lends the kept mix to this job and keeps none until `keep`; with none kept (first render,
    // after `cancel`, or while another render holds it) a fresh one is made.
    std::shared_ptr<DeskGuideMix> mix = std::exchange(m_mix, nullptr);
    if (!mix)
        mix = std::make_shared<DeskGuideMix>();
    const GuideJob job{std::move(notes), std::move(path)};
    return QtConcurrent::run(&renderGuideFile, job, std::move(mix));
}

void DeskGuideRender::keep(std::int64_t generation, std::shared_ptr<DeskGuideMix> mix) {
    // The newest render's sum serves the next one best.
    if (!m_mix || generation > m_mixGeneration) {
        m_mix = std::move(mix);
        m_mixGeneration = generation;
    }
}

void DeskGuideRender::schedule(QList<NoteEvent> notes) {
    // Notes that sound like the guide's current notes drop any waiting render and its timer.
    if (m_notes && soundsSame(notes, *m_notes)) {
        m_pending.reset();
        m_timer.reset();
        return;
    }
    m_pending = std::move(notes);
    // Each edit restarts the quiet period, so the render waits until 220 ms pass without a new
    // `schedule`.
    restartTimer(kQuietPeriod);
}

std::optional<QList<NoteEvent>> DeskGuideRender::takeDue() {
    // The waiting notes stay while a debounced render runs, and the check repeats after
    // `kBusyRetry`.
    if (m_busy) {
        restartTimer(kBusyRetry);
        return std::nullopt;
    }
    if (!m_pending)
        return std::nullopt;
    m_busy = true;
    return std::exchange(m_pending, std::nullopt);
}

void DeskGuideRender::rendered() {
    m_busy = false;
    // The author edited during the render: the next one follows at once.
    if (m_pending)
        restartTimer(kAfterRender);
}

void DeskGuideRender::cancel() {
    m_timer.reset();
    m_pending.reset();
    m_mix.reset();
}

void DeskGuideRender::restartTimer(std::chrono::milliseconds delay) {
    // Replaces the held timer, so at most one timer object is held at a time.
    m_timer = m_time.startTimer(delay, TimerMode::once, m_due);
}

} // namespace kiv
