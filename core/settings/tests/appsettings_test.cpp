/*
 * Tests AppSettings against an in-memory preferences store. The tests cover defaults from an empty
 * store, and clamping and repair of stored values on load. They also cover reading typed and
 * per-song values, and the one-time move of old asset song ids to short ones. Finally, they check
 * setters that store or remove keys and emit changed, and that the new value stays in memory when
 * a write fails. Each test builds its own store, loads settings from it, and checks both the
 * getters and the raw store.
 */
#include "core/settings/appsettings.h"
#include "testsupport/memorystore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::MemoryPreferencesStore;

TEST(AppSettings, loadsDefaultsFromAnEmptyStoreAndMarksTheMigrationDone) {
    MemoryPreferencesStore store;
    AppSettings settings;
    QSignalSpy changed(&settings, &AppSettings::changed);
    // load emits changed exactly once, even when the store is empty.
    settings.load(store);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(settings.trailAsLine());
    EXPECT_DOUBLE_EQ(settings.intervalFontSize(), 16);
    EXPECT_DOUBLE_EQ(settings.noteNameFontSize(), 13);
    EXPECT_EQ(settings.replayLimit(), 200);
    EXPECT_EQ(settings.reminderMinutes(), 1200);
    EXPECT_EQ(settings.micMode(), MicMode::builtin);
    EXPECT_FALSE(settings.micLabel());
    EXPECT_FALSE(settings.lastTimbre());
    EXPECT_EQ(settings.backingsFolder(), "/storage/emulated/0/Download/kiv_songs");
    EXPECT_EQ(settings.guideInstrument(), GuideInstrument::tone);
    EXPECT_EQ(settings.dictationInstrument(), GuideInstrument::organ);
    EXPECT_FALSE(settings.songBpm("x"));
    // Loading an empty store writes only the migration marker; no default is stored.
    EXPECT_EQ(store.value("migratedSongIdsV2"), PrefValue(true));
    EXPECT_EQ(store.keys(), QStringList{"migratedSongIdsV2"});
}

// Each value lies outside its range or type. Numbers are pulled to their bounds (replayLimit 3
// becomes 10, reminderMinutes 2000 becomes 1439), and unknown names or broken text fall back to
// defaults.
TEST(AppSettings, clampsAndRepairsStoredValuesOnLoad) {
    MemoryPreferencesStore store;
    store.setValue("noteFieldZoom", 9.5);
    store.setValue("replayLimit", qint64(3));
    store.setValue("reminderMinutes", qint64(2000));
    store.setValue("voiceShiftSemis", qint64(-20));
    store.setValue("audioLatencyMs", qint64(900));
    store.setValue("guideInstrument", qint64(7));
    store.setValue("dictationInstrument", qint64(-1));
    store.setValue("micMode", QString("telepathy"));
    store.setValue("backingsFolder", QString("   "));
    store.setValue("timbre:last", QString("{broken"));
    store.setValue("showIntervals", qint64(0)); // wrong type: the default stands
    AppSettings settings;
    settings.load(store);
    EXPECT_DOUBLE_EQ(settings.noteFieldZoom(), 4.0);
    EXPECT_EQ(settings.replayLimit(), 10);
    EXPECT_EQ(settings.reminderMinutes(), 1439);
    EXPECT_EQ(settings.voiceShiftSemis(), -12);
    EXPECT_EQ(settings.audioLatencyMs(), 500);
    // The out-of-range indices 7 and -1 come back as jazzOrgan and tone.
    EXPECT_EQ(settings.guideInstrument(), GuideInstrument::jazzOrgan);
    EXPECT_EQ(settings.dictationInstrument(), GuideInstrument::tone);
    EXPECT_EQ(settings.micMode(), MicMode::builtin);
    // A folder of only spaces counts as unset.
    EXPECT_EQ(settings.backingsFolder(), AppSettings::defaultBackingsFolder());
    EXPECT_FALSE(settings.lastTimbre());
    EXPECT_TRUE(settings.showIntervals());
}

TEST(AppSettings, readsStoredValuesAndPerSongMapsWithTheirTypes) {
    MemoryPreferencesStore store;
    store.setValue("micMode", QString("device"));
    store.setValue("micLabel", QString("USB"));
    store.setValue("timbre:last", QString(R"({"m":"syllable","v":["И"],"l":"perNote","s":"Ля"})"));
    store.setValue("favorites", QStringList{"a", "b"});
    store.setValue("songBpm:song", 96.5);
    store.setValue("songBpm:wrong", qint64(96)); // an int where a double belongs is skipped
    store.setValue("noteOffset:song", -0.25);
    store.setValue("lyrics:song", QString("ла-ла"));
    store.setValue("best:song", QString("80;75;Средне"));
    // Two pieces, or a non-integer first piece, are rejected just as BestResult::fromText rejects
    // them.
    store.setValue("best:two", QString("80;75"));
    store.setValue("best:nan", QString("x;75;Средне"));
    AppSettings settings;
    settings.load(store);
    EXPECT_EQ(settings.micMode(), MicMode::device);
    EXPECT_EQ(settings.micLabel(), QString("USB"));
    ASSERT_TRUE(settings.lastTimbre());
    EXPECT_EQ(settings.lastTimbre()->syllable, "Ля");
    EXPECT_EQ(settings.favorites(), QSet<QString>({"a", "b"}));
    EXPECT_EQ(settings.songBpm("song"), 96.5);
    EXPECT_FALSE(settings.songBpm("wrong"));
    EXPECT_EQ(settings.songNoteOffsetOrNull("song"), -0.25);
    EXPECT_EQ(settings.editedLyrics("song"), QString("ла-ла"));
    EXPECT_EQ(settings.best("song"), (BestResult{80, 75, "Средне"}));
    EXPECT_FALSE(settings.best("two"));
    EXPECT_FALSE(settings.best("nan"));
}

// Ids under "assets/songs/" shrink to the bare file name without its extension; as the
// expectations show, "assets/songs/x/b.v2.mid" becomes "b". Keys elsewhere are left as they are.
TEST(AppSettings, migratesOldAssetSongIdsToShortOnes) {
    MemoryPreferencesStore store;
    store.setValue("hist:assets/songs/pop/My Song.mid", QString("[]"));
    store.setValue("songBpm:assets/songs/a.mid", 90.0);
    store.setValue("songBpm:a", 120.0);
    store.setValue("lyrics:assets/songs/x/b.v2.mid", QString("слова"));
    store.setValue("noteOffset:assets/songs/flag.mid", true); // not a string or number: dropped
    store.setValue("best:other/c.mid", QString("1;2;Легко"));
    store.setValue("favorites", QStringList{"assets/songs/rock/Song A.mid", "mine"});
    AppSettings settings;
    settings.load(store);
    const QStringList keys = store.keys();
    EXPECT_TRUE(keys.contains("hist:My Song"));
    EXPECT_FALSE(keys.contains("hist:assets/songs/pop/My Song.mid"));
    EXPECT_EQ(store.value("songBpm:a"), PrefValue(120.0)); // the short key that existed wins
    EXPECT_FALSE(keys.contains("songBpm:assets/songs/a.mid"));
    EXPECT_EQ(store.value("lyrics:b"), PrefValue(QString("слова")));
    EXPECT_FALSE(keys.contains("noteOffset:flag"));
    EXPECT_FALSE(keys.contains("noteOffset:assets/songs/flag.mid"));
    // "other/" is not an asset path, so this key keeps its long id.
    EXPECT_TRUE(keys.contains("best:other/c.mid"));
    // The favorites list is migrated element by element, and non-asset entries are kept.
    EXPECT_EQ(store.value("favorites"), PrefValue(QStringList{"Song A", "mine"}));
    EXPECT_EQ(settings.songBpm("a"), 120.0);
    EXPECT_EQ(settings.editedLyrics("b"), QString("слова"));

    // A second load does not migrate again.
    store.setValue("songBpm:assets/songs/z.mid", 70.0);
    settings.load(store);
    EXPECT_TRUE(store.keys().contains("songBpm:assets/songs/z.mid"));
}

TEST(AppSettings, settersStoreOrRemoveTheirKey) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    QSignalSpy changed(&settings, &AppSettings::changed);

    settings.setMic(MicMode::device, QString("USB"));
    EXPECT_EQ(store.value("micLabel"), PrefValue(QString("USB")));
    // Automatic mode removes the label key whatever label is passed.
    settings.setMic(MicMode::automatic, QString("ignored"));
    EXPECT_EQ(store.value("micMode"), PrefValue(QString("auto")));
    EXPECT_FALSE(store.value("micLabel"));
    EXPECT_FALSE(settings.micLabel());

    settings.setSongNoteOffset("s", 0.3, 0.0);
    EXPECT_EQ(store.value("noteOffset:s"), PrefValue(0.3));
    // An offset this close to the given reference is treated as none and removes the key.
    settings.setSongNoteOffset("s", 0.0000005, 0.0);
    EXPECT_FALSE(store.value("noteOffset:s"));
    EXPECT_FALSE(settings.songNoteOffsetOrNull("s"));

    settings.setSongBpm("s", 100.0);
    EXPECT_EQ(settings.songBpm("s"), 100.0);
    // A tempo of 0 removes the key, as nullopt does below.
    settings.setSongBpm("s", 0.0);
    EXPECT_FALSE(store.value("songBpm:s"));
    settings.setSongBpm("s", 90.0);
    settings.setSongBpm("s", std::nullopt);
    EXPECT_FALSE(settings.songBpm("s"));

    settings.setLyrics("s", " текст ");
    EXPECT_EQ(settings.editedLyrics("s"), QString(" текст "));
    EXPECT_EQ(store.value("lyrics:s"), PrefValue(QString(" текст ")));
    settings.setLyrics("s", "  "); // blanks clear what was there
    EXPECT_FALSE(store.value("lyrics:s"));
    EXPECT_FALSE(settings.editedLyrics("s"));

    // Setters clamp just as load does: a zoom of 0.2 becomes 1.0, and a voice shift of 30 becomes
    // 12.
    settings.setNoteFieldZoom(0.2);
    EXPECT_DOUBLE_EQ(settings.noteFieldZoom(), 1.0);
    settings.setVoiceShiftSemis(30);
    EXPECT_EQ(store.value("voiceShiftSemis"), PrefValue(qint64(12)));
    settings.setForceIgnoreOctave(true);
    EXPECT_TRUE(settings.forceIgnoreOctave());
    // Thirteen setter calls precede this check, so each call emits once, including those that
    // remove a key.
    EXPECT_EQ(changed.count(), 13);

    // The timbre is remembered without telling anybody.
    settings.setLastTimbre(TimbreChoice());
    EXPECT_EQ(changed.count(), 13);
    EXPECT_TRUE(store.value("timbre:last"));
}

TEST(AppSettings, keepsTheNewValueInMemoryWhenTheStoreRefusesTheWrite) {
    MemoryPreferencesStore store;
    AppSettings settings;
    settings.load(store);
    // With writes refused, the setter answers false while the getter already shows the new value,
    // as the store's contract keeps memory changed.
    store.failWrites = true;
    EXPECT_FALSE(settings.setForceIgnoreOctave(true));
    EXPECT_TRUE(settings.forceIgnoreOctave());
}

} // namespace
} // namespace kiv
