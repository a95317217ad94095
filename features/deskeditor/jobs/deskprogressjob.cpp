/*
 * Records the user's exit attempt once and each real progress change, emitting changed() only when
 * something changed.
 */
#include "deskprogressjob.h"

namespace kiv {

void DeskProgressJob::askExit() {
    if (m_exitAsked)
        return;
    m_exitAsked = true;
    emit changed();
}

void DeskProgressJob::setProgress(DeskExportProgress progress) {
    if (progress == m_progress)
        return;
    m_progress = std::move(progress);
    emit changed();
}

} // namespace kiv
