#pragma once

#include "core/audio/audioplayer.h"
#include "platform/mpv/mpvlibrary.h"

namespace kiv {

// The players of the system on libmpv. `audioOutput` is libmpv's "ao" for every player (tests
// use "null"; empty leaves the choice to libmpv).
class MpvPlayerFactory : public AudioPlayerFactory {
public:
    explicit MpvPlayerFactory(QString libraryFileName = MpvLibrary::defaultFileName(),
                              QString audioOutput = {});

    void setMediaTitle(const QString& title) override { m_mediaTitle = title; }
    void load() override;
    std::shared_ptr<AudioPlayer> createPlayer() override;

    const QString& mediaTitle() const { return m_mediaTitle; }
    // The loaded library; only after `load` succeeded.
    const MpvLibrary& library() const { return *m_library; }

private:
    QString m_libraryFileName;
    QString m_audioOutput;
    QString m_mediaTitle;
    const MpvLibrary* m_library = nullptr;
};

} // namespace kiv
