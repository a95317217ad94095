#pragma once

#include "core/audio/guideinstrument.h"
#include "core/audio/micrecorder.h"
#include "core/base/clocksource.h"
#include "core/music/midiparser.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/exerciseoptions.h"
#include "core/scoring/harmonyplan.h"
#include "features/replay/replay.h"
#include "features/song/screen/resultsheet.h"

#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace kiv {

class AppSettings;
class AudioPlayerFactory;
class FileDialogs;
class KnownFolders;
class MediaService;
class PracticeController;
class ReplayStore;

namespace songscreen {
class AppBar;
class BottomPanel;
class FieldArea;
class SeekBar;
class HarmonyBanner;
class StatusBar;
class SyllableBanner;
} // namespace songscreen

// What a practice screen is made with; fixed for the screen's life.
struct SongScreenFields {
    QString title;    // the app bar's title
    QString songId;   // "desk:" and the project's stem in a trial
    ParsedSong song;  // the melody
    double speed = 1; // tempo factor of the run
    Difficulty difficulty = Difficulty::medium();
    int transpose = 0;        // semitones
    double tempoScale = 1;    // the MIDI tempo / the text's tempo, 1 when either is missing
    double noteOffsetSec = 0; // positive: the notes come later than the audio
    double defaultNoteOffsetSec = 0;
    std::optional<double> txtBpm;
    std::optional<QString> lyrics;
    std::optional<QString> backingPath;
    std::optional<QString> backingName;
    std::optional<double> backingVolume; // 0..1
    std::optional<double> guideVolume;   // 0..1
    std::optional<Replay> replay;        // a stored run to watch instead of singing
    std::optional<GuideInstrument> instrumentOverride;
    std::optional<HarmonyTask> harmony; // a harmony exercise: chords instead of the notes
    std::optional<LessonSlot> lessonSlot;
    int keyShiftSemis = 0; // semitones of `transpose` from the song's setup
    bool trial = false;    // an editor trial run
    // Rebuilds the song for a new speed; none: the song stays and the engine applies the speed.
    std::function<std::optional<ParsedSong>(double speed)> songForTempo;
};

// The outside facilities of a practice screen; the pointed-to objects outlive every screen.
struct SongScreenServices {
    AudioPlayerFactory* players = nullptr; // required
    KnownFolders* folders = nullptr;       // required
    // A new microphone recorder for each engine (and for the microphone screen).
    std::function<std::shared_ptr<MicRecorder>()> makeRecorder;
    std::shared_ptr<ClockSource> clock = systemClockSource();
    AppSettings* settings = nullptr; // none: AppSettings::instance()
    MediaService* media = nullptr;   // decodes backings; none: they play from their files
    FileDialogs* fileDialogs = nullptr;
    const ReplayStore* replays = nullptr; // none: no replay is kept, nor a replay's shifts
    std::function<std::int64_t()> nowMs;  // none: the system's wall clock
};

// The screen on which one practice run of one song is sung, watched and scored. It owns one
// practice engine for its whole life, drives the engine's tick from a 16 ms ticker while a run
// plays, lays out the app bar, the status bar, the syllable and harmony banners, the note field (or the
// lyrics), the seek bar and the bottom panel, starts a run from the start button, shows the
// result when the run ends (a watched replay shows none), and replaces itself with a new screen
// when the practice settings are applied. A page of a navigator: "still shown" means still on it; it disposes
// its engine the moment it leaves the navigator. Everything that shows engine state is built once and updated
// in place on every change of the engine. UI thread only.
class SongScreen : public QWidget, public ResultHost {
    Q_OBJECT

public:
    SongScreen(SongScreenFields fields, SongScreenServices services, QWidget* parent = nullptr);
    ~SongScreen() override;

    const SongScreenFields& fields() const { return m_fields; }
    const SongScreenServices& services() const { return m_services; }
    PracticeController& engine() const { return *m_engine; }
    AppSettings& settings() const { return *m_settings; }

    // Octave-free judging forced by the setting, as the status bar and the result show it.
    bool octaveBadge() const;
    // The setting forces octave-free judging and `difficulty` does not ignore the octave itself.
    bool octaveIgnoredOn(const Difficulty& difficulty) const;

    // Starts or restarts the run; a second call while one starts or a run plays does nothing.
    // Throws what the engine's start throws.
    QCoro::Task<void> onStart();
    // Tempo, key, level and note shift on the practice settings sheet; applying them replaces
    // this screen by a new one.
    QCoro::Task<void> openSettings();
    // Lessons only: the voice shift sheet.
    QCoro::Task<void> openVoiceShift();
    // Switches between the notes and the lyrics.
    void toggleLyrics();
    // Ends the engine, the ticker and the listening; later calls do nothing.
    void dispose();

    bool disposed() const { return m_disposed; }
    bool stillShown() const;
    bool starting() const { return m_starting; }
    bool resultShown() const { return m_resultShown; }
    bool tickerRunning() const { return m_ticker != nullptr; }
    bool showLyrics() const { return m_showLyrics; }
    bool hasSyllables() const { return m_hasSyllables; }
    const QStringList& foundBackings() const { return m_foundBackings; }
    // The lyrics the text view would show; none: no lyrics toggle.
    std::optional<QString> lyricsToShow() const;

    // The screen's parts, for its tests.
    songscreen::AppBar* appBar() const { return m_appBar; }
    songscreen::StatusBar* statusBar() const { return m_statusBar; }
    songscreen::SyllableBanner* syllableBanner() const { return m_syllableBanner; }
    songscreen::HarmonyBanner* harmonyBanner() const { return m_harmonyBanner; }
    songscreen::FieldArea* fieldArea() const { return m_fieldArea; }
    songscreen::SeekBar* seekBar() const { return m_seekBar; }
    songscreen::BottomPanel* bottomPanel() const { return m_bottomPanel; }

    // --- ResultHost
    QWidget* resultContext() override { return this; }
    ResultRunFields resultFields() const override;
    FinishedRun finishedRun() const override;
    ResultServices resultServices() const override;
    void resetForRetry() override;
    void resetToStart() override;
    void clearResultShown() override { m_resultShown = false; }
    // Clears the end-of-run mark and starts again.
    QCoro::Task<void> restartRun() override;
    void closeScreen(std::optional<LessonBlockResult> result) override;

    // Pauses a playing run, or lets a paused one go on: the seek bar's pause button and Space.
    void togglePause();

    // The button handlers' form of onStart: a failure of the start ends here instead of leaving
    // a slot, which would end the program.
    void startFromButton();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void onEngineChange();
    void refresh();
    void startTicker();
    void stopTicker();
    void showResultLater();
    QCoro::Task<void> lookForBackings();
    void showSnackBar(const QString& text) const;
    // Whether a Space press is a new one rather than the held key's repeat; a new one is recorded
    // as down, also when there is no run to pause, so a key held into a run does not act in it.
    bool takeSpacePress(const QKeyEvent& event);

    SongScreenFields m_fields;
    SongScreenServices m_services;
    AppSettings* m_settings;
    std::shared_ptr<PracticeController> m_engine;
    std::unique_ptr<ClockTimer> m_ticker;
    bool m_hasSyllables = false;
    bool m_resultShown = false;
    bool m_showLyrics = false;
    QStringList m_foundBackings;
    bool m_starting = false;
    bool m_disposed = false;
    // Space as this screen saw it go down and come up (takeSpacePress).
    struct SpaceKey {
        bool down = false;
        std::optional<quint64> releasedAt; // the time stamp of a release since the press
    };
    SpaceKey m_space;

    songscreen::AppBar* m_appBar = nullptr;
    songscreen::StatusBar* m_statusBar = nullptr;
    songscreen::SyllableBanner* m_syllableBanner = nullptr;
    songscreen::HarmonyBanner* m_harmonyBanner = nullptr;
    songscreen::FieldArea* m_fieldArea = nullptr;
    songscreen::SeekBar* m_seekBar = nullptr;
    songscreen::BottomPanel* m_bottomPanel = nullptr;
};

} // namespace kiv

Q_DECLARE_METATYPE(kiv::LessonBlockResult)
