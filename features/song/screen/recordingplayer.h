#pragma once

#include "core/audio/audioplayer.h"
#include "core/ui/completion.h"

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

namespace kiv {

class AppSettings;
class ShiftCaption;
class ShiftRow;
class VolumeRow;

// How to play the run's backing under its recorded voice.
struct BackingOverlay {
    QString path;          // the decoded backing WAV that the run played
    double startSec = 0;   // position in that file at which the recorded voice begins
    double speed = 1;      // the run's playback rate of the backing (its tempo factor)
    double pitchRatio = 1; // the run's key shift of the backing, 2^(transpose / 12)
    double volume = 0.8;   // the run's backing volume, 0..1
};

namespace VoiceShift {
// Turns the automatic latency and the singer's own shift, seconds of the voice recording, into
// milliseconds of the backing file: round((manualSec - autoSec) x speed x 1000), halves away from
// zero.
int overlaySyncMs(double autoSec, double manualSec, double speed);
} // namespace VoiceShift

// The player of a recorded take: play and pause, a seek bar with the elapsed and total time, and,
// when the run had a backing, the voice together with the backing ("Наложить минус"), its volume
// and a fine shift of the voice against it. The voice plays as recorded; the backing at the run's
// tempo and key, lined up with the voice and corrected by the known audio latency and the singer's
// shift. It owns a player for the voice and, once the overlay is first switched on, one for the
// backing; both are released with it. Every failure of the players is ignored. UI thread only;
// the factory and the settings must outlive it.
class RecordingPlayer : public QWidget {
    Q_OBJECT

public:
    RecordingPlayer(std::optional<QString> voicePath, std::optional<BackingOverlay> overlay,
                    AudioPlayerFactory& players, const AppSettings& settings, QWidget* parent = nullptr);
    ~RecordingPlayer() override;

    // The play button.
    QCoro::Task<void> toggle();
    // The overlay check box.
    QCoro::Task<void> toggleOverlay(bool on);
    // A seek released on the bar at `ms` of the voice.
    QCoro::Task<void> seekTo(double ms);
    void nudgeVoice(int stepMs);
    void setLater(int ms);
    void setBackingVolume(double volume);

    // Milliseconds of the backing file that the voice shifts stand for.
    int syncMs() const;
    // Where the backing stands when the voice stands at `voiceMs`, in whole milliseconds.
    std::int64_t backingPosMs(double voiceMs) const;

    // The state, for the player's tests.
    const std::shared_ptr<AudioPlayer>& voice() const { return m_voice; }
    const std::shared_ptr<AudioPlayer>& backing() const { return m_backing; }
    double positionMs() const { return m_positionMs; }
    double durationMs() const { return m_durationMs; }
    bool playing() const { return m_playing; }
    bool overlayOn() const { return m_overlayOn; }
    int laterMs() const { return m_laterMs; }
    int autoMs() const { return m_autoMs; }
    double backingVolume() const { return m_vol; }
    QString positionText() const;
    QString durationText() const;
    QAbstractButton* playButton() const { return m_playButton; }
    QSlider* seekBar() const { return m_seekBar; }
    QCheckBox* overlayBox() const { return m_overlayBox; }
    ShiftRow* shiftRow() const { return m_shiftRow; }
    ShiftCaption* shiftCaption() const { return m_shiftCaption; }
    VolumeRow* volumeRow() const { return m_volumeRow; }

    // Whole minutes, ":", and the remaining whole seconds as two digits: 0:07, 3:25, 12:00.
    static QString fmt(double ms);

private:
    QCoro::Task<void> setUp();
    QCoro::Task<void> rewind();
    QCoro::Task<void> reload(std::shared_ptr<detail::Completion<bool>> done);
    QCoro::Task<void> syncBacking(double voiceMs);
    QCoro::Task<void> ensureBacking();
    QCoro::Task<void> onCompleted();
    void onState(const PlayerState& state);
    void rebuild();

    std::optional<QString> m_voicePath;
    std::optional<BackingOverlay> m_overlay;
    AudioPlayerFactory& m_players;

    std::shared_ptr<AudioPlayer> m_voice;
    std::shared_ptr<AudioPlayer> m_backing;
    PlayerSubscription m_positionSub;
    PlayerSubscription m_durationSub;
    PlayerSubscription m_stateSub;
    double m_positionMs = 0;
    double m_durationMs = 0;
    bool m_playing = false;
    ProcessingState m_lastProcessing = ProcessingState::idle;
    std::optional<double> m_dragMs;
    bool m_overlayOn = false;
    double m_vol = 0.8;
    int m_autoMs = 0;
    int m_laterMs = 0;
    std::shared_ptr<detail::Completion<bool>> m_rewinding;

    QAbstractButton* m_playButton = nullptr;
    QSlider* m_seekBar = nullptr;
    QLabel* m_positionLabel = nullptr;
    QLabel* m_durationLabel = nullptr;
    QCheckBox* m_overlayBox = nullptr;
    QWidget* m_overlayControls = nullptr;
    VolumeRow* m_volumeRow = nullptr;
    ShiftRow* m_shiftRow = nullptr;
    ShiftCaption* m_shiftCaption = nullptr;
};

} // namespace kiv
