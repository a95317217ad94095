#pragma once

#include "core/audio/guideinstrument.h"
#include "core/scoring/difficulty.h"
#include "core/scoring/exerciseoptions.h"
#include "core/settings/preferencesstore.h"
#include "core/settings/records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kiv {

// Where the microphone input comes from. Stored by name: "builtin", "auto", "device".
// (`automatic` stands for the stored name "auto", a C++ keyword.)
enum class MicMode { builtin, automatic, device };

QString micModeName(MicMode mode);

// The single object that holds every persisted preference and the per-song values, typed, with
// defaults and clamps, in memory for the whole life of the process. `load` fills it from the
// preferences store once, before the first frame; every setter updates memory, tells the listeners
// (`changed`) and writes the one key concerned. Setters answer whether the store took the write;
// nobody is required to look. UI thread only.
//
// Another editor running at the same time shares the settings file. Its changes reach this
// object at the next start, not while it runs (the listeners are not told of them), and they are
// not lost meanwhile: a setter writes only its own key into the file as it then is, so the file
// keeps both editors' values. A key both change ends with the later write; for a key that holds a
// whole list (a song's history, the practice days) that is the whole list of the later writer.
class AppSettings : public QObject {
    Q_OBJECT

public:
    // The one instance of the process, created with the defaults on first use.
    static AppSettings& instance();

    AppSettings();

    // Migrates old song identifiers, reads every key, then notifies once. The store stays attached
    // for the setters' writes; before `load` the setters change memory only.
    void load(PreferencesStore& store);

    // Field reads: plain reads of memory, never of the store.
    bool trailAsLine() const { return m_values.trailAsLine; }
    bool showIntervals() const { return m_values.showIntervals; }
    double intervalFontSize() const { return m_values.intervalFontSize; }
    bool showNoteNames() const { return m_values.showNoteNames; }
    double noteNameFontSize() const { return m_values.noteNameFontSize; }
    bool forceIgnoreOctave() const { return m_values.forceIgnoreOctave; }
    bool smartOctave() const { return m_values.smartOctave; }
    double noteFieldZoom() const { return m_values.noteFieldZoom; }
    int audioLatencyMs() const { return m_values.audioLatencyMs; }
    int voiceShiftSemis() const { return m_values.voiceShiftSemis; }
    int voiceLowMidi() const { return m_values.voiceLowMidi; }
    int voiceHighMidi() const { return m_values.voiceHighMidi; }
    int voiceRangeV() const { return m_values.voiceRangeV; }
    bool voiceRangeHintHidden() const { return m_values.voiceRangeHintHidden; }
    bool saveReplays() const { return m_values.saveReplays; }
    int replayLimit() const { return m_values.replayLimit; }
    bool reminderEnabled() const { return m_values.reminderEnabled; }
    int reminderMinutes() const { return m_values.reminderMinutes; }
    bool showSimpleMelodies() const { return m_values.showSimpleMelodies; }
    bool lessonSingPrompts() const { return m_values.lessonSingPrompts; }
    MicMode micMode() const { return m_values.micMode; }
    const std::optional<QString>& micLabel() const { return m_values.micLabel; }
    const std::optional<TimbreChoice>& lastTimbre() const { return m_values.lastTimbre; }
    const QString& backingsFolder() const { return m_values.backingsFolder; }
    GuideInstrument guideInstrument() const { return m_values.guideInstrument; }
    GuideInstrument dictationInstrument() const { return m_values.dictationInstrument; }
    const QSet<QString>& favorites() const { return m_values.favorites; }
    int practiceSec() const { return m_values.practiceSec; }
    int legacyPracticeSec() const { return m_values.legacyPracticeSec; }
    bool legacyPracticeDone() const { return m_values.legacyPracticeDone; }

    static QString defaultBackingsFolder();

    // Per-song values.
    std::optional<double> songBpm(const QString& songId) const;
    std::optional<double> songNoteOffsetOrNull(const QString& songId) const;
    std::optional<QString> editedLyrics(const QString& songId) const;

    bool setForceIgnoreOctave(bool value);
    bool setNoteFieldZoom(double zoom);
    bool setVoiceShiftSemis(int semis);
    bool setMic(MicMode mode, const std::optional<QString>& label);
    bool setLastTimbre(const TimbreChoice& choice);
    bool setSongBpm(const QString& songId, std::optional<double> bpm);
    bool setSongNoteOffset(const QString& songId, double offset, double defaultOffset);
    bool setLyrics(const QString& songId, const QString& text);

    // Records of runs and practice time.
    QList<ResultRecord> history(const QString& songId) const;
    std::optional<BestResult> best(const QString& songId) const;
    bool addHistory(const QString& songId, const ScoreResult& result, const Difficulty& difficulty,
                    std::int64_t timeMs, bool octaveBadge, double speed, int practiceSec,
                    std::optional<int> reactionMs, int transpose);
    bool recordBest(const QString& songId, const ScoreResult& result, const Difficulty& difficulty);
    bool addPracticeTime(int seconds, std::int64_t nowMs);
    bool ensureLegacyEstimate();
    // Every record of every song, earliest first.
    QList<std::pair<QString, ResultRecord>> allRecordsById() const;
    // Day key -> seconds sung, in the order the days were first added.
    const std::vector<std::pair<int, int>>& practiceDays() const { return m_practiceDays; }

signals:
    void changed();

private:
    void migrateSongIds();
    void readFixedKeys();
    void readPerSongKeys();
    void readPracticeKeys();

    bool write(const QString& key, const PrefValue& value);
    bool erase(const QString& key);

    struct Values {
        bool trailAsLine = true;
        bool showIntervals = true;
        double intervalFontSize = 16;
        bool showNoteNames = true;
        double noteNameFontSize = 13;
        bool forceIgnoreOctave = false;
        bool smartOctave = true;
        double noteFieldZoom = 1.0;
        int audioLatencyMs = 0;
        int voiceShiftSemis = 0;
        int voiceLowMidi = 0;
        int voiceHighMidi = 0;
        int voiceRangeV = 0;
        bool voiceRangeHintHidden = false;
        bool saveReplays = false;
        int replayLimit = 200;
        bool reminderEnabled = false;
        int reminderMinutes = 1200;
        bool showSimpleMelodies = true;
        bool lessonSingPrompts = true;
        MicMode micMode = MicMode::builtin;
        std::optional<QString> micLabel;
        std::optional<TimbreChoice> lastTimbre;
        QString backingsFolder = defaultBackingsFolder();
        GuideInstrument guideInstrument = GuideInstrument::tone;
        GuideInstrument dictationInstrument = GuideInstrument::organ;
        QSet<QString> favorites;
        int practiceSec = 0;
        int legacyPracticeSec = 0;
        bool legacyPracticeDone = false;
    };

    PreferencesStore* m_store = nullptr;
    Values m_values;
    QHash<QString, double> m_songBpms;
    QHash<QString, double> m_songNoteOffsets;
    QHash<QString, QList<ResultRecord>> m_histories;
    QHash<QString, BestResult> m_bests;
    QHash<QString, QString> m_lyricsEdits;
    std::vector<std::pair<int, int>> m_practiceDays;
};

} // namespace kiv
