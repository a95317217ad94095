/*
 * Holds the app's preferences and per-song values in memory and mirrors each change into an
 * attached PreferencesStore. load attaches the store, renames old song identifiers once, reads the
 * fixed keys into a fresh Values, reads the prefixed per-song keys into hashes, then reads the
 * practice keys. Reads go through helpers that fall back to a default when a key is missing or
 * holds another type. Each setter updates memory, emits changed and writes or erases one key
 * through write and erase. These two answer true when no store is attached.
 */
#include "appsettings.h"

#include <algorithm>
#include <cmath>

namespace kiv {

namespace {

// Once this flag reads true, migrateSongIds returns at once, so the renaming runs at most once per
// store.
const QString kMigratedKey = QStringLiteral("migratedSongIdsV2");
const QString kAssetsSongs = QStringLiteral("assets/songs/");

// Yields a value only when the key exists and holds exactly the alternative T; nothing is
// converted. A double stored under a bool key therefore reads as absent, and the caller's fallback
// applies.
template <typename T> std::optional<T> typed(const PreferencesStore& store, const QString& key) {
    const auto value = store.value(key);
    if (!value)
        return std::nullopt;
    if (const T* v = std::get_if<T>(&*value))
        return *v;
    return std::nullopt;
}

bool readBool(const PreferencesStore& store, const QString& key, bool fallback) {
    return typed<bool>(store, key).value_or(fallback);
}

double readDouble(const PreferencesStore& store, const QString& key, double fallback) {
    return typed<double>(store, key).value_or(fallback);
}

// Integers are stored as qint64 and pinned to the int range before narrowing, so a stored
// 5000000000 reads as 2147483647 rather than wrapping.
int readInt(const PreferencesStore& store, const QString& key, int fallback) {
    const auto v = typed<qint64>(store, key);
    if (!v)
        return fallback;
    return static_cast<int>(
        std::clamp<qint64>(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The fallback passes through the clamp too. A stored 200 for a MIDI key with range 0..127 reads
// as 127.
int readIntClamped(const PreferencesStore& store, const QString& key, int fallback, int lo, int hi) {
    return std::clamp(readInt(store, key, fallback), lo, hi);
}

// Out-of-range indexes are pinned to the first or last instrument: -3 gives index 0.
GuideInstrument instrumentAt(int index) {
    return static_cast<GuideInstrument>(std::clamp(index, 0, kGuideInstrumentCount - 1));
}

// "assets/songs/pop/My Song.mid" -> "My Song": the last segment, cut before its first dot.
QString shortSongId(const QString& oldId) {
    // With no slash, section returns the whole string. With no dot, indexOf gives -1 and the
    // segment is returned unchanged.
    const QString last = oldId.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.indexOf(QLatin1Char('.'));
    return dot < 0 ? last : last.left(dot);
}

// The key prefixes whose song-id suffix migrateSongIds rewrites. The favorites list is migrated
// separately.
const QStringList& migratedPrefixes() {
    static const QStringList kPrefixes = {"best:", "hist:", "lyrics:", "songBpm:", "noteOffset:"};
    return kPrefixes;
}

} // namespace

QString micModeName(MicMode mode) {
    switch (mode) {
    case MicMode::builtin:
        return QStringLiteral("builtin");
    case MicMode::automatic:
        return QStringLiteral("auto");
    case MicMode::device:
        return QStringLiteral("device");
    }
    // Reached only for a value outside the three enumerators, which is written as "builtin".
    return QStringLiteral("builtin");
}

// Built on first call and never deleted, so no destructor runs at exit and references to it stay
// valid throughout.
AppSettings& AppSettings::instance() {
    static AppSettings* settings = new AppSettings; // lives as long as the process
    return *settings;
}

AppSettings::AppSettings() = default;

QString AppSettings::defaultBackingsFolder() {
    return QStringLiteral("/storage/emulated/0/Download/kiv_songs");
}

// The order matters. m_store must be set first because every step dereferences it. Migration runs
// before the readers so they see the renamed keys. Listeners are told once, after every value is
// in place.
void AppSettings::load(PreferencesStore& store) {
    m_store = &store;
    migrateSongIds();
    readFixedKeys();
    readPerSongKeys();
    readPracticeKeys();
    emit changed();
}

void AppSettings::migrateSongIds() {
    PreferencesStore& store = *m_store;
    if (readBool(store, kMigratedKey, false))
        return;

    for (const QString& key : store.keys()) {
        for (const QString& prefix : migratedPrefixes()) {
            if (!key.startsWith(prefix))
                continue;
            // Only suffixes under "assets/songs/" are rewritten: "best:assets/songs/pop/My
            // Song.mid" becomes "best:My Song".
            const QString rest = key.mid(prefix.size());
            if (rest.startsWith(kAssetsSongs)) {
                const QString newKey = prefix + shortSongId(rest);
                const auto value = store.value(key);
                // Only string, double and integer values are carried over. A value of any other
                // type is dropped with its old key.
                const bool copyable = value && (std::holds_alternative<QString>(*value) ||
                                                std::holds_alternative<double>(*value) ||
                                                std::holds_alternative<qint64>(*value));
                if (copyable && !store.value(newKey))
                    store.setValue(newKey, *value);
                // The old key goes in every case; when the new one already existed its value wins.
                store.remove(key);
            }
            // Once one prefix matched, no other is tried, whether or not the key was rewritten.
            break; // the first prefix that matches decides
        }
    }

    // Ids under "assets/songs/" are shortened, and others are kept. The list is written back even
    // when no id changed.
    if (const auto favorites = typed<QStringList>(store, QStringLiteral("favorites"))) {
        QStringList migrated;
        for (const QString& id : *favorites)
            migrated.append(id.startsWith(kAssetsSongs) ? shortSongId(id.mid(kAssetsSongs.size())) : id);
        store.setValue(QStringLiteral("favorites"), migrated);
    }
    // Written after both passes, so the flag is set only once the keys and the favorites have been
    // rewritten.
    store.setValue(kMigratedKey, true);
}

void AppSettings::readFixedKeys() {
    const PreferencesStore& s = *m_store;
    // A fresh Values starts from the defaults and replaces m_values whole, so a key missing from
    // the store resets to its default rather than keeping an earlier value.
    Values v;
    v.trailAsLine = readBool(s, "trailAsLine", true);
    v.showIntervals = readBool(s, "showIntervals", true);
    v.intervalFontSize = readDouble(s, "intervalFontSize", 16);
    v.showNoteNames = readBool(s, "showNoteNames", true);
    v.noteNameFontSize = readDouble(s, "noteNameFontSize", 13);
    v.forceIgnoreOctave = readBool(s, "forceIgnoreOctave", false);
    v.smartOctave = readBool(s, "smartOctave", true);
    // A stored zoom of 6.0 reads as 4.0, and 0.5 reads as 1.0.
    v.noteFieldZoom = std::clamp(readDouble(s, "noteFieldZoom", 1.0), 1.0, 4.0);
    v.audioLatencyMs = readIntClamped(s, "audioLatencyMs", 0, 0, 500);
    v.voiceShiftSemis = readIntClamped(s, "voiceShiftSemis", 0, -12, 12);
    v.voiceLowMidi = readIntClamped(s, "voiceLowMidi", 0, 0, 127);
    v.voiceHighMidi = readIntClamped(s, "voiceHighMidi", 0, 0, 127);
    // voiceRangeV is read without a range clamp, unlike its neighbours.
    v.voiceRangeV = readInt(s, "voiceRangeV", 0);
    v.voiceRangeHintHidden = readBool(s, "voiceRangeHintHidden", false);
    v.saveReplays = readBool(s, "saveReplays", false);
    v.replayLimit = readIntClamped(s, "replayLimit", 200, 10, 1000);
    v.reminderEnabled = readBool(s, "reminderEnabled", false);
    v.reminderMinutes = readIntClamped(s, "reminderMinutes", 1200, 0, 1439);
    v.showSimpleMelodies = readBool(s, "showSimpleMelodies", true);
    v.lessonSingPrompts = readBool(s, "lessonSingPrompts", true);

    // Each known name is compared in turn. A missing or unknown name leaves the builtin default
    // from Values.
    const QString micMode = typed<QString>(s, "micMode").value_or(QString());
    for (MicMode mode : {MicMode::builtin, MicMode::automatic, MicMode::device})
        if (micModeName(mode) == micMode)
            v.micMode = mode;
    // The label is read whatever the mode; setMic is what ties it to the device mode.
    v.micLabel = typed<QString>(s, "micLabel");

    // One guard over reading, decoding and converting: whatever fails leaves no timbre.
    if (const auto text = typed<QString>(s, "timbre:last"))
        if (const auto json = parseJson(text->toUtf8()))
            v.lastTimbre = TimbreChoice::fromJson(*json);

    // A missing, empty or whitespace-only folder falls back to the default path.
    const QString folder = typed<QString>(s, "backingsFolder").value_or(QString()).trimmed();
    v.backingsFolder = folder.isEmpty() ? defaultBackingsFolder() : folder;
    v.guideInstrument = instrumentAt(readInt(s, "guideInstrument", 0));
    v.dictationInstrument = instrumentAt(readInt(s, "dictationInstrument", 3));
    // Turning the list into a set collapses duplicate ids.
    if (const auto favorites = typed<QStringList>(s, "favorites"))
        v.favorites = QSet<QString>(favorites->begin(), favorites->end());

    m_values = std::move(v);
}

void AppSettings::readPerSongKeys() {
    // Every hash is cleared first, so a second load keeps nothing from the previous store.
    m_songBpms.clear();
    m_songNoteOffsets.clear();
    m_histories.clear();
    m_bests.clear();
    m_lyricsEdits.clear();

    const PreferencesStore& s = *m_store;
    const QString songBpm = QStringLiteral("songBpm:"), noteOffset = QStringLiteral("noteOffset:"),
                  hist = QStringLiteral("hist:"), best = QStringLiteral("best:"),
                  lyrics = QStringLiteral("lyrics:");
    // One pass over all keys. The else-if chain gives each key to at most one table, and a value
    // of the wrong type is skipped.
    for (const QString& key : s.keys()) {
        if (key.startsWith(songBpm)) {
            if (const auto v = typed<double>(s, key))
                m_songBpms.insert(key.mid(songBpm.size()), *v);
        } else if (key.startsWith(noteOffset)) {
            if (const auto v = typed<double>(s, key))
                m_songNoteOffsets.insert(key.mid(noteOffset.size()), *v);
        } else if (key.startsWith(hist)) {
            // A value of another type is skipped. A missing value is parsed as an empty JSON
            // array. Text that historyFromJsonText rejects adds no entry.
            const auto text = s.value(key);
            const QString* stored = text ? std::get_if<QString>(&*text) : nullptr;
            if (text && !stored)
                continue;
            if (auto history = historyFromJsonText(stored ? *stored : QStringLiteral("[]")))
                m_histories.insert(key.mid(hist.size()), std::move(*history));
        } else if (key.startsWith(best)) {
            // Text that BestResult::fromText cannot parse adds no entry.
            if (const auto text = typed<QString>(s, key))
                if (const auto parsed = BestResult::fromText(*text))
                    m_bests.insert(key.mid(best.size()), *parsed);
        } else if (key.startsWith(lyrics)) {
            if (const auto v = typed<QString>(s, key))
                m_lyricsEdits.insert(key.mid(lyrics.size()), *v);
        }
    }
}

// A song with no stored entry gets nullopt; the two lookups below work the same way.
std::optional<double> AppSettings::songBpm(const QString& songId) const {
    const auto it = m_songBpms.constFind(songId);
    return it == m_songBpms.cend() ? std::nullopt : std::optional<double>(*it);
}

std::optional<double> AppSettings::songNoteOffsetOrNull(const QString& songId) const {
    const auto it = m_songNoteOffsets.constFind(songId);
    return it == m_songNoteOffsets.cend() ? std::nullopt : std::optional<double>(*it);
}

std::optional<QString> AppSettings::editedLyrics(const QString& songId) const {
    const auto it = m_lyricsEdits.constFind(songId);
    return it == m_lyricsEdits.cend() ? std::nullopt : std::optional<QString>(*it);
}

// Before load attaches a store, setters change memory only and still report success.
bool AppSettings::write(const QString& key, const PrefValue& value) {
    return m_store ? m_store->setValue(key, value) : true;
}

bool AppSettings::erase(const QString& key) {
    return m_store ? m_store->remove(key) : true;
}

// Memory and listeners are updated before the write, so a failed write still leaves the new value
// in use for this run; the result reports only the store.
bool AppSettings::setForceIgnoreOctave(bool value) {
    m_values.forceIgnoreOctave = value;
    emit changed();
    return write("forceIgnoreOctave", value);
}

bool AppSettings::setNoteFieldZoom(double zoom) {
    // The clamped value is both kept and stored: a zoom of 0.5 becomes 1.0 in both places.
    m_values.noteFieldZoom = std::clamp(zoom, 1.0, 4.0);
    emit changed();
    return write("noteFieldZoom", m_values.noteFieldZoom);
}

bool AppSettings::setVoiceShiftSemis(int semis) {
    m_values.voiceShiftSemis = std::clamp(semis, -12, 12);
    emit changed();
    // Stored as qint64 so that readInt, which accepts only that alternative, finds it at the next
    // load.
    return write("voiceShiftSemis", qint64(m_values.voiceShiftSemis));
}

bool AppSettings::setMic(MicMode mode, const std::optional<QString>& label) {
    m_values.micMode = mode;
    // The label is kept only in device mode. In any other mode it is cleared and its key erased.
    m_values.micLabel = mode == MicMode::device ? label : std::nullopt;
    emit changed();
    bool ok = write("micMode", micModeName(mode));
    // The erase or write runs before `&& ok`, so it is attempted even when the mode write failed.
    // The result is true only if both succeed.
    ok = (m_values.micLabel ? write("micLabel", *m_values.micLabel) : erase("micLabel")) && ok;
    return ok;
}

bool AppSettings::setLastTimbre(const TimbreChoice& choice) {
    m_values.lastTimbre = choice;
    // No changed signal is emitted here. The choice is stored as JSON text, which load reads back
    // through parseJson and TimbreChoice::fromJson.
    return write("timbre:last", QString::fromUtf8(dumpJson(choice.toJson())));
}

bool AppSettings::setSongBpm(const QString& songId, std::optional<double> bpm) {
    const QString key = QStringLiteral("songBpm:") + songId;
    bool ok;
    // nullopt, zero, a negative value or NaN (which fails `> 0`) all remove the song's tempo
    // instead of storing it.
    if (bpm && *bpm > 0) {
        m_songBpms.insert(songId, *bpm);
        ok = write(key, *bpm);
    } else {
        m_songBpms.remove(songId);
        ok = erase(key);
    }
    emit changed();
    return ok;
}

bool AppSettings::setSongNoteOffset(const QString& songId, double offset, double defaultOffset) {
    const QString key = QStringLiteral("noteOffset:") + songId;
    bool ok;
    // An offset equal to the song's own default is never stored.
    if (std::abs(offset - defaultOffset) >= 1e-6) {
        m_songNoteOffsets.insert(songId, offset);
        ok = write(key, offset);
    } else {
        m_songNoteOffsets.remove(songId);
        ok = erase(key);
    }
    emit changed();
    return ok;
}

bool AppSettings::setLyrics(const QString& songId, const QString& text) {
    const QString key = QStringLiteral("lyrics:") + songId;
    bool ok;
    // Whitespace-only text erases the edit. Any other text is stored untrimmed, exactly as given.
    if (!text.trimmed().isEmpty()) {
        m_lyricsEdits.insert(songId, text);
        ok = write(key, text);
    } else {
        m_lyricsEdits.remove(songId);
        ok = erase(key);
    }
    emit changed();
    return ok;
}

} // namespace kiv
