// The editor screen and its playback engine: set-up, play and pause, the frame ticker with the
// stop at the end, following the playhead; the octave check's schedule; new guides and undo
// snapshots, which every edit ends or starts with.
#include "core/base/clocksource.h"
#include "core/base/tasks.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/roll/deskrollview.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace kiv {

namespace {

// The octave check waits this long after the track set last changed.
constexpr std::chrono::seconds kOctaveDelay{3};
// Following: the view jumps when the playhead passes 82 % of its width (or leaves it to the left),
// and puts it at 20 % then.
constexpr double kFollowRightEdge = 0.82;
constexpr double kFollowLead = 0.2;

} // namespace

QCoro::Task<void> DeskEditorScreen::initAudio() {
    QPointer<DeskEditorScreen> self(this);
    const std::shared_ptr<DeskProject> project = session().sharedProject();
    const std::shared_ptr<DeskPlayback> audio = engine();
    QCoro::Task<void> guide = audio->setGuideNotes(project->toNoteEvents(project->transpose));
    co_await guide;
    QCoro::Task<void> tracks = audio->setTracks(project->tracks);
    co_await tracks;
    QCoro::Task<void> speed = audio->setSpeed(project->speed);
    co_await speed;
    QCoro::Task<void> transpose = audio->setTranspose(project->transpose);
    co_await transpose;
    QCoro::Task<void> offset = audio->setTrackOffset(project->offsetMs / 1000.0);
    co_await offset;
    if (!self || !self->stillShown())
        co_return;
    self->rebuild();
    self->scheduleOctave();
}

void DeskEditorScreen::scheduleOctave() {
    m_octaveTimer.reset();
    if (!pickVocalTrack(project().tracks)) {
        // No vocal: the check clears its state at once.
        octaveCheck().watch(project().tracks);
        return;
    }
    m_octaveTimer = m_environment.clock->startTimer(kOctaveDelay, TimerMode::once, [this] {
        if (stillShown())
            octaveCheck().watch(project().tracks);
    });
}

// The edit that changed the notes has been counted by the session already.
void DeskEditorScreen::refreshGuide() {
    engine()->scheduleGuide(project().toNoteEvents(project().transpose));
}

bool DeskEditorScreen::pushUndo() {
    return session().record();
}

QCoro::Task<void> DeskEditorScreen::togglePlay() {
    QPointer<DeskEditorScreen> self(this);
    const std::shared_ptr<DeskPlayback> audio = engine();
    if (audio->playing()) {
        // The pause point becomes the cursor.
        m_state.playhead = audio->positionSec() / secPerCell();
    } else if (audio->positionSec() >= projectEndSec()) {
        m_state.playhead = 0;
        startDetached(audio->seek(0));
    }
    QCoro::Task<void> toggled = audio->toggle();
    rebuild();
    ensureTicking();
    co_await toggled;
    if (!self || !self->stillShown())
        co_return;
    // An engine that starts only once the toggle has settled still gets its ticker.
    self->ensureTicking();
    self->rebuild();
}

QCoro::Task<void> DeskEditorScreen::goToStart() {
    m_state.playhead = 0;
    m_state.playheadPulse.notify();
    const std::shared_ptr<DeskPlayback> audio = engine();
    QCoro::Task<void> sought = audio->seek(0);
    co_await sought;
}

void DeskEditorScreen::ensureTicking() {
    if (m_state.audio && m_state.audio->playing() && !m_ticker->isActive())
        m_ticker->start();
}

void DeskEditorScreen::onTick() {
    DeskPlayback* audio = m_state.audio.get();
    if (!audio || !audio->playing()) {
        m_ticker->stop();
        m_state.playheadPulse.notify();
        return;
    }
    const double end = projectEndSec();
    if (audio->positionSec() >= end) {
        stopAtEnd(end);
        return;
    }
    m_state.playheadPulse.notify();
    followPlayhead();
}

void DeskEditorScreen::stopAtEnd(double endSec) {
    const std::shared_ptr<DeskPlayback> audio = engine();
    const double stopSec = std::min(audio->positionSec(), std::max(endSec, playheadSec()));
    m_state.playhead = stopSec / secPerCell();
    startDetached(audio->pause());
    m_ticker->stop();
    m_state.playheadPulse.notify();
    rebuild();
}

void DeskEditorScreen::followPlayhead() {
    DeskRollView* roll = m_ui.roll;
    if (!m_state.follow || m_state.scrubbing || !roll->isLaidOut() || !m_state.audio)
        return;
    const double x = m_state.audio->positionSec() / secPerCell() * m_state.cellW;
    const double offset = roll->scrollX();
    const double width = roll->fieldWidth();
    if (x > offset + kFollowRightEdge * width || x < offset)
        roll->jumpToX(x - kFollowLead * width);
}

} // namespace kiv
