#include "features/deskeditor/playback/deskguidevoice.h"

#include <QFile>

#include <utility>

namespace kiv {

// An engine dropped without dispose (no flow can be running: each holds the engine) still takes
// its guide file with it.
DeskGuideVoice::~DeskGuideVoice() {
    deleteFile(m_path);
}

void DeskGuideVoice::deleteFile(const std::optional<QString>& path) {
    if (path && !path->isEmpty())
        QFile::remove(*path);
}

std::optional<DeskVoice> DeskGuideVoice::voice() const {
    if (m_durationSec > 0)
        return DeskVoice{m_player, 0.0, m_durationSec, true};
    return std::nullopt;
}

std::optional<QString> DeskGuideVoice::install(QString path) {
    m_durationSec = 0;
    return std::exchange(m_path, std::move(path));
}

std::optional<QString> DeskGuideVoice::remove() {
    m_durationSec = 0;
    return std::exchange(m_path, std::nullopt);
}

} // namespace kiv
