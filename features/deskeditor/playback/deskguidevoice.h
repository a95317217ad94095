#pragma once

#include "features/deskeditor/playback/deskvoice.h"

#include <QString>

#include <optional>

namespace kiv {

// The guide of the editor's playback engine as it plays: its player (made with the engine), the
// temporary WAV file that the player has open, whether the player has had its first-use
// properties, the length of the loaded guide (0: no guide to play) and the guide's volume. The
// engine (DeskAudio) installs and removes guides; this part keeps the guide's state and owns its
// file, which it deletes when it goes. UI thread.
class DeskGuideVoice {
public:
    explicit DeskGuideVoice(DeskPlayer player) : m_player(std::move(player)) {}
    ~DeskGuideVoice();
    DeskGuideVoice(const DeskGuideVoice&) = delete;
    DeskGuideVoice& operator=(const DeskGuideVoice&) = delete;

    // Deletes a file when a path is given, ignoring every failure.
    static void deleteFile(const std::optional<QString>& path);

    const DeskPlayer& player() const { return m_player; }
    // The guide as a voice to keep in step: none while there is no guide with a length.
    std::optional<DeskVoice> voice() const;
    // Whether `voice` is still this guide's: no other guide has been installed since it was
    // made, as far as its length tells.
    bool current(const DeskVoice& voice) const { return voice.durationSec == m_durationSec; }

    // A new guide file: no length until it has loaded. Answers the previous file, which is the
    // one to delete from now on.
    std::optional<QString> install(QString path);
    void setDurationSec(double seconds) { m_durationSec = seconds; }
    double durationSec() const { return m_durationSec; }
    // No guide: answers the file to delete.
    std::optional<QString> remove();
    const std::optional<QString>& path() const { return m_path; }

    bool prepared() const { return m_prepared; }
    void markPrepared() { m_prepared = true; }

    // 0..1 (clamped; not a number is 0).
    void setVolume(double volume) { m_volume = clampedVolume(volume); }
    double volume() const { return m_volume; }

private:
    DeskPlayer m_player;
    std::optional<QString> m_path;
    bool m_prepared = false;
    double m_durationSec = 0;
    double m_volume = 1;
};

} // namespace kiv
