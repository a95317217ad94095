#pragma once

#include "core/music/midiparser.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/exerciseoptions.h"
#include "core/settings/comfortkey.h"
#include "core/ui/dialogs.h"

#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;

namespace kiv {

class AppSettings;
class Chip;
class ShiftStepButton;
class WrapRow;

// The set-up of a run that the practice settings sheet answers.
struct PlayConfig {
    double speed = 1.0;
    Difficulty difficulty = Difficulty::medium();
    int transpose = 0;
    double tempoScale = 1.0;
    double noteOffsetSec = 0;
    TimbreMode timbreMode = TimbreMode::none;
    std::optional<QString> timbreSound; // the first vowel, or the syllable
    QStringList vowels;
    VowelLayout vowelLayout = VowelLayout::perRepeat;
    ExerciseOptions exerciseOptions;

    // The timbre as a choice again, as the settings remember it.
    TimbreChoice timbreChoice() const;
};

// What the caller of the sheet sets besides the song and its title.
struct ConfigSheetOptions {
    bool allowKeyOptions = false; // show the key order of an exercise
    bool allowTimbre = false;     // show the timbre; start from and store the last choice
    std::optional<int> chartSyllables;
    QString continueLabel = QStringLiteral("Продолжить");
    double defaultOffsetSec = 0; // the song's own note offset, the reset target
    int defaultTranspose = 0;    // without `initial`
    std::optional<QString> description;
    std::optional<PlayConfig> initial;
    std::optional<ExerciseOptions> initialOptions;
    std::function<ParsedSong(const ExerciseOptions&)> rebuild; // the exercise for new key options
    std::optional<QString> songId;                             // its history, stored offset and tempo
    std::optional<double> txtBpm;                              // tempo from the song's text header
};

// The practice settings sheet's content: tempo, key, level and note shift, plus the sections its
// caller asks for. Nothing is stored before the continue button, and then only with a song id or
// the timbre allowed. UI thread only; `settings` must outlive the sheet.
class ConfigSheet : public QWidget {
    Q_OBJECT

public:
    ConfigSheet(ParsedSong song, QString title, ConfigSheetOptions options, AppSettings& settings,
                QWidget* parent = nullptr);
    ~ConfigSheet() override;

    // Called by the continue button with the finished set-up.
    std::function<void(const PlayConfig&)> onContinue;

    // Builds the answer and starts the stores it implies (the typed tempo, the note offset, the
    // timbre).
    PlayConfig buildConfig();

    // The state, for the sheet's tests.
    double speed() const { return m_speed; }
    const Difficulty& difficulty() const { return m_difficulty; }
    int transpose() const { return m_transpose; }
    int offsetMs() const { return m_offsetMs; }
    const std::optional<KeyStat>& comfort() const { return m_comfort; }
    TimbreMode timbreMode() const { return m_timbreMode; }
    const QStringList& vowels() const { return m_vowels; }
    const ExerciseOptions& exerciseOptions() const { return m_exOptions; }
    bool hasBpm() const;
    QString transposeLabel() const;

    // The controls, for the sheet's tests.
    QLabel* speedValue() const { return m_speedValue; }
    QSlider* speedSlider() const { return m_speedSlider; }
    QAbstractButton* transposeDown() const { return m_transposeDown; }
    QAbstractButton* transposeUp() const { return m_transposeUp; }
    QSlider* transposeSlider() const { return m_transposeSlider; }
    Chip* comfortChip() const { return m_comfortChip; }
    Chip* difficultyChip(const QString& name) const;
    QLabel* offsetValue() const { return m_offsetValue; }
    QAbstractButton* offsetReset() const { return m_offsetReset; }
    ShiftStepButton* offsetButton(int step) const;
    QLineEdit* bpmField() const { return m_bpmField; }
    QAbstractButton* continueButton() const { return m_continue; }
    QWidget* infoRow() const { return m_infoRow; }
    QLabel* chartWarning() const { return m_chartText; }

    void toggleVowel(const QString& vowel, bool on);
    void setOptions(const ExerciseOptions& options);

private:
    void buildInfoRow();
    void buildChartWarning(QVBoxLayout* column);
    void buildTempo(QVBoxLayout* column);
    void buildTransposition(QVBoxLayout* column);
    void buildDifficulty(QVBoxLayout* column);
    void buildKeyOrder(QVBoxLayout* column);
    void buildTimbre(QVBoxLayout* column);
    void buildNoteShift(QVBoxLayout* column);
    void buildExactTempo(QVBoxLayout* column);
    void refresh();

    int defaultOffsetMs() const;
    std::optional<int> comfortKey() const;

    ParsedSong m_song;
    QString m_title;
    ConfigSheetOptions m_options;
    AppSettings& m_settings;

    double m_speed = 1.0;
    Difficulty m_difficulty = Difficulty::medium();
    int m_transpose = 0;
    std::optional<KeyStat> m_comfort;
    int m_offsetMs = 0;
    TimbreMode m_timbreMode = TimbreMode::none;
    QStringList m_vowels{QStringLiteral("А")};
    VowelLayout m_layout = VowelLayout::perRepeat;
    QString m_syllable = QStringLiteral("На");
    ExerciseOptions m_exOptions;
    ParsedSong m_info;

    QWidget* m_infoRow = nullptr;
    WrapRow* m_infoChips = nullptr;
    QLabel* m_chartText = nullptr;
    QLabel* m_speedValue = nullptr;
    QSlider* m_speedSlider = nullptr;
    QLabel* m_transposeValue = nullptr;
    QAbstractButton* m_transposeDown = nullptr;
    QAbstractButton* m_transposeUp = nullptr;
    QSlider* m_transposeSlider = nullptr;
    Chip* m_comfortChip = nullptr;
    std::map<QString, Chip*> m_difficultyChips;
    std::map<KeyOrder, Chip*> m_keyOrderChips;
    std::map<int, Chip*> m_spreadChips;
    QWidget* m_spreadBox = nullptr;
    QLabel* m_keyOrderHint = nullptr;
    std::map<TimbreMode, Chip*> m_modeChips;
    QWidget* m_vowelBox = nullptr;
    std::map<QString, Chip*> m_vowelChips;
    QWidget* m_layoutBox = nullptr;
    std::map<VowelLayout, Chip*> m_layoutChips;
    QWidget* m_syllableBox = nullptr;
    std::map<QString, Chip*> m_syllableChips;
    QLabel* m_timbreHint = nullptr;
    QLabel* m_offsetValue = nullptr;
    QAbstractButton* m_offsetReset = nullptr;
    std::map<int, ShiftStepButton*> m_offsetButtons;
    QLineEdit* m_bpmField = nullptr;
    QAbstractButton* m_continue = nullptr;
};

// Opens the sheet over `context` and answers the set-up, or nothing when it is dismissed. The
// settings are AppSettings::instance() unless given.
QCoro::Task<std::optional<PlayConfig>> showConfigSheet(const QWidget* context, ParsedSong song, QString title,
                                                       ConfigSheetOptions options = {},
                                                       AppSettings* settings = nullptr);

// The dialog "Как оценивается": how notes are judged and the thresholds of every level.
ModalHandle showScoringInfo(const QWidget* context);
// One level's block of that dialog, as lines.
QStringList difficultyRowLines(const Difficulty& difficulty);

} // namespace kiv
