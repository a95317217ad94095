#include "deskeditsession.h"

namespace kiv {

DeskEditSession::DeskEditSession(std::shared_ptr<DeskProject> project) : m_project(std::move(project)) {}

bool DeskEditSession::record() {
    return record(DeskSnapshot::of(*m_project));
}

bool DeskEditSession::record(DeskSnapshot before) {
    ++m_revision;
    return m_history.push(std::move(before));
}

void DeskEditSession::beginGesture() {
    m_gestureStart = DeskSnapshot::of(*m_project);
    m_gestureMark = m_history.mark();
    m_gestureTakes = m_takes;
    m_history.push(*m_gestureStart);
}

bool DeskEditSession::endGesture() {
    if (!m_gestureStart)
        return false;
    const DeskSnapshot start = std::move(*m_gestureStart);
    m_gestureStart.reset();
    const bool changedSince = !DeskSnapshot::of(*m_project).sameAs(start);
    // The press's own step and those pushed during the hold go; the redo steps that their pushes
    // emptied stay empty.
    m_history.takeBackSince(m_gestureMark);
    if (changedSince) {
        // The press's step again (nothing when the newest step left already is that state, as when
        // the press found the project equal to it).
        m_history.push(start);
        ++m_revision;
    } else if (m_takes != m_gestureTakes) {
        // A save wrote the project as it was mid-gesture: the files hold what the release took back.
        ++m_revision;
    }
    return changedSince;
}

void DeskEditSession::beginHold() {
    m_holdTakes = m_takes;
}

void DeskEditSession::endHold() {
    if (m_holdTakes && *m_holdTakes != m_takes)
        ++m_revision;
    m_holdTakes.reset();
}

bool DeskEditSession::undo() {
    std::optional<DeskSnapshot> restored = m_history.undo(DeskSnapshot::of(*m_project));
    if (!restored)
        return false;
    m_gestureStart.reset();
    restored->restoreInto(*m_project);
    ++m_revision;
    return true;
}

bool DeskEditSession::redo() {
    std::optional<DeskSnapshot> restored = m_history.redo(DeskSnapshot::of(*m_project));
    if (!restored)
        return false;
    m_gestureStart.reset();
    restored->restoreInto(*m_project);
    ++m_revision;
    return true;
}

QCoro::Task<DeskSaved> DeskEditSession::saveInPlace(DeskFileWriter write) {
    DeskSaved saved;
    saved.revision = m_revision;
    const DeskSaveTaken taken = [this, &saved] {
        saved.revision = m_revision;
        ++m_takes;
    };
    QCoro::Task<QString> saving = m_project->saveInPlace(std::move(write), taken);
    saved.projectJson = co_await saving;
    co_return saved;
}

QCoro::Task<DeskSaved> DeskEditSession::saveTo(QString parent, DeskFileWriter write) {
    DeskSaved saved;
    saved.revision = m_revision;
    const DeskSaveTaken taken = [this, &saved] {
        saved.revision = m_revision;
        ++m_takes;
    };
    QCoro::Task<QString> saving = m_project->saveTo(std::move(parent), std::move(write), taken);
    saved.projectJson = co_await saving;
    co_return saved;
}

} // namespace kiv
