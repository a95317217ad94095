#pragma once

#include "core/music/midiparser.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/exerciseoptions.h"
#include "core/scoring/harmonyscorer.h"
#include "core/ui/dialogs.h"
#include "features/settings/micsettingsscreen.h"
#include "features/song/finishedrun.h"
#include "features/song/screen/recordingplayer.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;

namespace kiv {

class AppSettings;
class AudioPlayerFactory;
class FileDialogs;
class ReplayStore;

// What the singer chooses on the result sheet.
enum class ResultAction {
    repeat,  // sing again from the same place
    restart, // sing again from the very start
    toList,  // close the practice screen
    next,    // lessons only: go on with the lesson
};

// The practice screen's own values of the run.
struct ResultRunFields {
    QString songId;
    QString title;
    ParsedSong song;
    double speed = 1;
    Difficulty difficulty = Difficulty::medium();
    int transpose = 0;
    double tempoScale = 1;
    int keyShiftSemis = 0;
    bool trial = false;
    std::optional<LessonSlot> lessonSlot;
    bool octaveBadge = false; // octave-free judging forced by the setting
};

// The outside facilities of the result step; the pointed-to objects outlive the screen.
struct ResultServices {
    AudioPlayerFactory* players = nullptr; // the take player's; required
    FileDialogs* fileDialogs = nullptr;    // saving the take
    const ReplayStore* replays = nullptr;  // none: no replay is kept
    MicSettingsEnvironment microphone;     // the microphone screen after a silent run
    AppSettings* settings = nullptr;       // none: AppSettings::instance()
    // Milliseconds since the epoch; none: the system's wall clock.
    std::function<std::int64_t()> nowMs;
};

// The practice screen as the end of a run sees it. `resultContext` is the screen's widget, which
// the host outlives: after every wait the step checks that this widget is still shown before it
// calls the host again.
class ResultHost {
public:
    virtual ~ResultHost() = default;

    virtual QWidget* resultContext() = 0;
    virtual ResultRunFields resultFields() const = 0;
    virtual FinishedRun finishedRun() const = 0;
    virtual ResultServices resultServices() const = 0;

    // The engine's resets.
    virtual void resetForRetry() = 0;
    virtual void resetToStart() = 0;
    // The screen's end-of-run mark is cleared: a new run may end and be shown again.
    virtual void clearResultShown() = 0;
    // Clears the mark and starts the run again.
    virtual QCoro::Task<void> restartRun() = 0;
    // Closes the practice screen, with a lesson's result in a lesson.
    virtual void closeScreen(std::optional<LessonBlockResult> result) = 0;
};

// The end of a run, run after the frame in which the run finished: a silent run leads to the
// microphone settings; any other run is recorded (outside trials) and shown on the result sheet,
// whose answer is then carried out.
QCoro::Task<void> showResult(ResultHost& host);

// Keeps the run as a replay when the settings ask for it and the take exists.
QCoro::Task<void> maybeSaveReplay(FinishedRun run, ResultRunFields fields, ScoreResult result,
                                  std::int64_t timeMs, const ReplayStore* replays,
                                  const AppSettings* settings);

// The level's name, with " (октава любая)" when octave-free judging was forced.
QString resultLevelLabel(const Difficulty& difficulty, bool octaveIgnored);

// Whether the path ends with ".wav" in any case, and the file that a take saved under it goes to.
std::pair<bool, QString> recordingTarget(const QString& path);

// Writes the take to recordingTarget(path)'s file through a temporary file beside it, so that a
// failed write leaves an older file whole, and answers that file. Throws UserError.
QCoro::Task<QString> writeRecordingFile(QString path, QByteArray bytes);

// The word and colour of a score from 0 to 100.
std::pair<QString, QColor> resultLevel(int score);

// The details under the score: the counts, the tone (without harmony) and the level line.
QString resultDetails(const ScoreResult& result, bool harmony, const Difficulty& difficulty, bool octaveBadge,
                      double speed, bool sectionRun);

// The result sheet's content: the score and its level, the figures, the take player with saving,
// and the actions.
class ResultSheet : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        bool octaveBadge = false;
        bool lesson = false;
        bool trial = false;
        ScoreResult result;
        std::optional<QString> voicePath;
        Difficulty difficulty = Difficulty::medium();
        double speed = 1;
        bool sectionRun = false;
        std::optional<BackingOverlay> overlay;
        std::optional<HarmonyReport> harmonyReport;
    };

    ResultSheet(Fields fields, AudioPlayerFactory& players, const AppSettings& settings,
                FileDialogs* fileDialogs, std::function<std::int64_t()> nowMs, QWidget* parent = nullptr);

    // The modal the sheet is shown in; its answer is the chosen action.
    void setHandle(ModalHandle handle) { m_handle = std::move(handle); }

    // Saves the take through the save dialog and tells the outcome in a snack bar.
    QCoro::Task<void> save();

    QAbstractButton* actionButton(ResultAction action) const;
    QAbstractButton* saveButton() const { return m_saveButton; }
    RecordingPlayer* player() const { return m_player; }
    // Every text the sheet shows, top to bottom.
    QStringList texts() const;

private:
    void addAction(QLayout* into, ResultAction action, const QString& label, int look);
    QWidget* harmonyBlock(const HarmonyReport& report);
    bool stillShown() const;

    Fields m_fields;
    FileDialogs* m_fileDialogs;
    std::function<std::int64_t()> m_nowMs;
    ModalHandle m_handle;
    std::vector<std::pair<ResultAction, QAbstractButton*>> m_actions;
    QAbstractButton* m_saveButton = nullptr;
    RecordingPlayer* m_player = nullptr;
};

} // namespace kiv
