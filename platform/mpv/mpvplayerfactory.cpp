/*
 * Makes libmpv players: the library is loaded by name on first need, and each player gets the
 * factory's audio output and its title at that moment.
 */
#include "mpvplayerfactory.h"

#include "platform/mpv/mpvplayer.h"

namespace kiv {

MpvPlayerFactory::MpvPlayerFactory(QString libraryFileName, QString audioOutput)
    : m_libraryFileName(std::move(libraryFileName)), m_audioOutput(std::move(audioOutput)) {}

void MpvPlayerFactory::load() {
    m_library = &MpvLibrary::load(m_libraryFileName);
}

std::shared_ptr<AudioPlayer> MpvPlayerFactory::createPlayer() {
    if (!m_library)
        load();
    return MpvPlayer::create(*m_library, MpvPlayerSettings{m_audioOutput, m_mediaTitle});
}

} // namespace kiv
