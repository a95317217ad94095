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
    m_pushedOnDown = m_history.push(*m_gestureStart);
}

bool DeskEditSession::endGesture() {
    if (!m_gestureStart)
        return false;
    const bool changedSince = !DeskSnapshot::of(*m_project).sameAs(*m_gestureStart);
    m_gestureStart.reset();
    if (changedSince)
        ++m_revision;
    else if (m_pushedOnDown)
        m_history.takeBackNewest(); // the redo steps that its push emptied stay empty
    return changedSince;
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
    const DeskSaveTaken taken = [this, &saved] { saved.revision = m_revision; };
    QCoro::Task<QString> saving = m_project->saveInPlace(std::move(write), taken);
    saved.projectJson = co_await saving;
    co_return saved;
}

QCoro::Task<DeskSaved> DeskEditSession::saveTo(QString parent, DeskFileWriter write) {
    DeskSaved saved;
    saved.revision = m_revision;
    const DeskSaveTaken taken = [this, &saved] { saved.revision = m_revision; };
    QCoro::Task<QString> saving = m_project->saveTo(std::move(parent), std::move(write), taken);
    saved.projectJson = co_await saving;
    co_return saved;
}

} // namespace kiv
