/*
 * Checks the song configuration sheet by building it from fixed inputs and reading back its
 * widgets and the PlayConfig that buildConfig returns. Most tests build the sheet directly through
 * the fixture. The fixture loads AppSettings from an in-memory store, so tests can read back the
 * per-song tempo, note offset and remembered timbre, or count store writes, after calling
 * buildConfig. The shell fixture instead opens the sheet with showConfigSheet inside a shown Shell
 * window and awaits the coroutine's answer. Standalone tests cover how PlayConfig turns back into
 * a TimbreChoice and the text lines of each difficulty level.
 */
#include "core/settings/appsettings.h"
#include "core/ui/dialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/shell.h"
#include "core/ui/theme.h"
#include "features/song/screen/configsheet.h"
#include "features/song/screen/shiftrow.h"
#include "testsupport/accessiblenames.h"
#include "testsupport/memorystore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::MemoryPreferencesStore;

// Three notes at MIDI 60, 62 and 64, each half a second long and starting a second apart, with a
// 75.9 s duration and a given tempo; the facts test expects these to read as 3 notes, 1:15, 120,00
// BPM and C4–E4.
ParsedSong songOf(double bpm = 120) {
    ParsedSong song;
    song.notes.resize(3);
    for (int i = 0; i < 3; ++i) {
        song.notes[i].midi = 60 + 2 * i;
        song.notes[i].start = i;
        song.notes[i].end = i + 0.5;
    }
    song.minMidi = 60;
    song.maxMidi = 64;
    song.duration = 75.9;
    song.bpm = bpm;
    return song;
}

// Sets only speed, transpose and note offset; every other PlayConfig field keeps its default.
PlayConfig initialAt(double speed, int transpose = 0, double offsetSec = 0) {
    PlayConfig config;
    config.speed = speed;
    config.transpose = transpose;
    config.noteOffsetSec = offsetSec;
    return config;
}

class ConfigSheetTest : public ::testing::Test {
protected:
    // Loading from the memory store first ties the settings to it, so store.writes counts what the
    // sheet saves and values saved by one sheet are seen by the next sheet built in the same test.
    ConfigSheetTest() { settings.load(store); }

    // Every sheet gets the same title and the app theme; the song is passed by value and moved
    // into the sheet.
    std::unique_ptr<ConfigSheet> sheet(ConfigSheetOptions options, ParsedSong song = songOf()) {
        auto made = std::make_unique<ConfigSheet>(std::move(song), "Песня", std::move(options), settings);
        buildAppTheme().applyTo(made.get());
        return made;
    }

    MemoryPreferencesStore store;
    AppSettings settings;
};

TEST_F(ConfigSheetTest, clampsTheSpeedToTheSlidersRange) {
    // Out-of-range speeds are pulled to the slider's bounds: 2.0 becomes 1.5 and 0.05 becomes 0.1.
    // The value text uses a decimal comma and two places.
    for (const auto& [given, kept, text] : std::vector<std::tuple<double, double, QString>>{
             {2.0, 1.5, "×1,50"}, {0.05, 0.1, "×0,10"}, {0.75, 0.75, "×0,75"}}) {
        ConfigSheetOptions options;
        options.initial = initialAt(given);
        auto s = sheet(options);
        EXPECT_DOUBLE_EQ(s->speed(), kept) << given;
        EXPECT_EQ(s->speedValue()->text(), text);
        EXPECT_DOUBLE_EQ(s->buildConfig().speed, kept);
    }
    auto s = sheet({});
    // The slider counts hundredths, so position 80 gives a speed of 0.8.
    s->speedSlider()->setValue(80);
    EXPECT_DOUBLE_EQ(s->buildConfig().speed, 0.8);
    EXPECT_EQ(s->speedValue()->text(), "×0,80");
}

TEST_F(ConfigSheetTest, stopsTheKeyButtonsAtAnOctaveEitherWay) {
    ConfigSheetOptions options;
    options.initial = initialAt(1.0, 11);
    auto s = sheet(options);
    EXPECT_TRUE(s->transposeUp()->isEnabled());
    // Starting at +11 leaves one step: after the click the value is +12, the up button turns off
    // and the slider sits at its maximum.
    s->transposeUp()->click();
    EXPECT_EQ(s->transpose(), 12);
    EXPECT_FALSE(s->transposeUp()->isEnabled());
    EXPECT_EQ(s->transposeSlider()->value(), s->transposeSlider()->maximum());
    EXPECT_EQ(s->transposeLabel(), "+12 полут.");

    s->transposeSlider()->setValue(-12);
    EXPECT_EQ(s->transpose(), -12);
    EXPECT_FALSE(s->transposeDown()->isEnabled());
    EXPECT_TRUE(s->transposeUp()->isEnabled());
    // Negative keys are written with the Unicode minus sign U+2212, not an ASCII hyphen; zero
    // reads as the original key.
    EXPECT_EQ(s->transposeLabel(), QString(QChar(0x2212)) + "12 полут.");
    s->transposeSlider()->setValue(0);
    EXPECT_EQ(s->transposeLabel(), "исходная");
}

TEST_F(ConfigSheetTest, theNoteShiftIsShownFromTheSongsOffsetAndClampedAbsolutely) {
    ConfigSheetOptions options;
    options.defaultOffsetSec = 0.12;
    options.initial = initialAt(1.0, 0, 0.12);
    auto s = sheet(options);
    // When the offset equals the song's default, the text reads as the song's own and reset has
    // nothing to undo.
    EXPECT_EQ(s->offsetValue()->text(), "как в песне");
    EXPECT_FALSE(s->offsetReset()->isEnabled());
    s->offsetButton(-10)->click();
    EXPECT_EQ(s->offsetValue()->text(), "раньше на 10 мс");
    EXPECT_EQ(s->offsetValue()->palette().color(QPalette::WindowText), MeaningColors::amber);
    EXPECT_TRUE(s->offsetReset()->isEnabled());
    EXPECT_EQ(s->offsetButton(-10)->toolTip(), "Ноты раньше на 10 мс");
    // Reset returns to the song's default of 120 ms, not to zero.
    s->offsetReset()->click();
    EXPECT_EQ(s->offsetMs(), 120);

    ConfigSheetOptions high;
    high.initial = initialAt(1.0, 0, 4.95);
    auto t = sheet(high);
    // The limit applies to the absolute offset: 4950 ms plus 100 gives 5050, which is kept at
    // 5000, and a further +1 ms changes nothing.
    t->offsetButton(100)->click();
    EXPECT_EQ(t->offsetMs(), 5000);
    t->offsetButton(1)->click();
    EXPECT_EQ(t->offsetMs(), 5000);
    EXPECT_DOUBLE_EQ(t->buildConfig().noteOffsetSec, 5.0);
}

TEST_F(ConfigSheetTest, withoutASongIdNothingIsStoredAndTheTempoIsUntouched) {
    ConfigSheetOptions options;
    options.initial = initialAt(0.9, 2, 0.3);
    options.txtBpm = 100;
    auto s = sheet(options);
    // A text-header tempo alone does not enable the tempo field without a song id.
    EXPECT_FALSE(s->hasBpm());
    EXPECT_EQ(s->bpmField(), nullptr);
    s->offsetButton(10)->click();
    const int writesBefore = store.writes;
    // buildConfig is called here, and the check right after it shows that it writes nothing to the
    // store when there is no song id.
    const PlayConfig config = s->buildConfig();
    EXPECT_EQ(store.writes, writesBefore);
    EXPECT_DOUBLE_EQ(config.tempoScale, 1.0);
    EXPECT_EQ(config.transpose, 2);
    // 0.3 s plus the 10 ms button press gives 0.31 s; the timbre fields stay at their defaults
    // because timbre was not allowed.
    EXPECT_DOUBLE_EQ(config.noteOffsetSec, 0.31);
    EXPECT_EQ(config.timbreMode, TimbreMode::none);
    EXPECT_FALSE(config.timbreSound);
    EXPECT_TRUE(config.vowels.isEmpty());
}

TEST_F(ConfigSheetTest, aTypedTempoCorrectsTheTimingAndIsStoredWhenItDiffers) {
    ConfigSheetOptions options;
    options.songId = "song1";
    options.txtBpm = 100;
    auto s = sheet(options);
    ASSERT_NE(s->bpmField(), nullptr);
    EXPECT_EQ(s->bpmField()->text(), "100.00"); // the text header's tempo before the MIDI one
    // The typed 100 BPM against the song's 120 gives a tempo scale of 120 ÷ 100 = 1.2, and because
    // the two differ the typed tempo is saved for the song.
    EXPECT_DOUBLE_EQ(s->buildConfig().tempoScale, 1.2);
    EXPECT_EQ(settings.songBpm("song1"), 100.0);

    // The stored tempo comes first next time; one within 0.001 of the MIDI tempo is removed.
    auto again = sheet(options);
    EXPECT_EQ(again->bpmField()->text(), "100.00");
    // A decimal comma is accepted; 120.0005 lies within 0.001 of the song's 120, so the scale is
    // about 1 and the saved tempo is dropped.
    again->bpmField()->setText("120,0005");
    EXPECT_NEAR(again->buildConfig().tempoScale, 1.0, 1e-5);
    EXPECT_FALSE(settings.songBpm("song1"));
    again->bpmField()->setText("120");
    EXPECT_DOUBLE_EQ(again->buildConfig().tempoScale, 1.0);
    // Empty, non-numeric, zero and negative text all leave the timing uncorrected with a scale of
    // 1.0.
    for (const char* unusable : {"", "abc", "0", "-5"}) {
        again->bpmField()->setText(unusable);
        EXPECT_DOUBLE_EQ(again->buildConfig().tempoScale, 1.0) << unusable;
    }
    // The note offset is stored per song, and removed again at the song's own.
    again->offsetButton(10)->click();
    // +10 ms from the song's default of zero is saved as 0.01 s; going back to zero removes the
    // saved entry instead of storing zero.
    again->buildConfig();
    EXPECT_EQ(settings.songNoteOffsetOrNull("song1"), 0.01);
    again->offsetButton(-10)->click();
    again->buildConfig();
    EXPECT_FALSE(settings.songNoteOffsetOrNull("song1"));
}

TEST_F(ConfigSheetTest, exercisesAndDrillsHaveNoExactTempo) {
    // Neither of these ids offers a tempo field, and neither does a real song whose tempo is 0.
    for (const char* id : {"ex:scale", "uv:warmup"}) {
        ConfigSheetOptions options;
        options.songId = id;
        EXPECT_FALSE(sheet(options)->hasBpm()) << id;
    }
    ConfigSheetOptions noTempo;
    noTempo.songId = "song1";
    EXPECT_FALSE(sheet(noTempo, songOf(0))->hasBpm());
}

TEST_F(ConfigSheetTest, offersTheComfortableKeyFromTheHistory) {
    for (int i = 0; i < 2; ++i) {
        // Four history entries at distinct times: two at −2 semitones with the higher result
        // values, and two in the original key.
        settings.addHistory("song1", ScoreResult{0.9, 9, 10, 0.8}, Difficulty::medium(), 1000 + i, false, 1.0,
                            0, {}, -2);
        settings.addHistory("song1", ScoreResult{0.5, 5, 10, 0.5}, Difficulty::medium(), 2000 + i, false, 1.0,
                            0, {}, 0);
    }
    ConfigSheetOptions options;
    options.songId = "song1";
    auto s = sheet(options);
    ASSERT_TRUE(s->comfort());
    ASSERT_NE(s->comfortChip(), nullptr);
    // The chip offers −2 semitones with an average score of 76 taken from this history.
    EXPECT_EQ(s->comfortChip()->text(), QString("Удобная: ") + QChar(0x2212) + "2 полут. · средний балл 76");
    EXPECT_FALSE(s->comfortChip()->isHidden());
    // Choosing the suggestion applies its key, and the chip hides because the sheet is then
    // already in that key.
    s->comfortChip()->click();
    EXPECT_EQ(s->transpose(), -2);
    EXPECT_TRUE(s->comfortChip()->isHidden()); // already in that key
}

TEST_F(ConfigSheetTest, showsTheSongsFactsAndTheSyllableCheck) {
    ConfigSheetOptions options;
    options.chartSyllables = 3;
    auto s = sheet(options);
    QStringList facts;
    for (Chip* chip : s->infoRow()->findChildren<Chip*>())
        facts << chip->text();
    // The fact chips are read in the order they appear in the info row.
    EXPECT_EQ(facts, QStringList({"Нот: 3", "Длина: 1:15", "Темп: 120,00 BPM", "Диапазон: C4–E4"}));
    EXPECT_EQ(s->chartWarning()->text(), "Слоги по нотам: 3 из 3 — совпадают");

    // One syllable for three notes is two short; the warning says how many are missing and
    // suggests the hold mark.
    options.chartSyllables = 1;
    EXPECT_EQ(
        sheet(options)->chartWarning()->text(),
        "Слоги не совпадают с нотами: 1 слог на 3 ноты — часть слогов встанет не на свои ноты. Не хватает 2 "
        "слогов: поставь «-» (распев) там, где слог тянется на несколько нот.");
    // Five syllables for three notes is two too many; the warning asks for them to be removed.
    options.chartSyllables = 5;
    EXPECT_EQ(
        sheet(options)->chartWarning()->text(),
        "Слоги не совпадают с нотами: 5 слогов на 3 ноты — часть слогов встанет не на свои ноты. Лишних "
        "слогов: 2 — убери их.");
    // Without a syllable count there is no check at all, so no warning widget is created.
    EXPECT_EQ(sheet({})->chartWarning(), nullptr);
}

TEST_F(ConfigSheetTest, theTimbreKeepsOneVowelAndIsRememberedWhenAllowed) {
    ConfigSheetOptions options;
    options.allowTimbre = true;
    PlayConfig initial;
    initial.timbreMode = TimbreMode::vowel;
    initial.vowels = {"О"};
    options.initial = initial;
    auto s = sheet(options);
    EXPECT_EQ(s->timbreMode(), TimbreMode::vowel);
    // Turning off the only vowel is refused, so at least one vowel always stays chosen.
    s->toggleVowel("О", false);
    EXPECT_EQ(s->vowels(), QStringList({"О"}));
    s->toggleVowel("А", true);
    s->toggleVowel("У", true);
    // The list does not follow the order of adding: А was added after О but comes first.
    EXPECT_EQ(s->vowels(), QStringList({"А", "О", "У"}));
    s->toggleVowel("О", false);
    const PlayConfig config = s->buildConfig();
    EXPECT_EQ(config.timbreMode, TimbreMode::vowel);
    // The first remaining vowel becomes the timbre sound, and buildConfig saves the choice as the
    // last timbre.
    EXPECT_EQ(config.timbreSound, "А");
    EXPECT_EQ(config.vowels, QStringList({"А", "У"}));
    ASSERT_TRUE(settings.lastTimbre());
    EXPECT_EQ(settings.lastTimbre()->vowels, QStringList({"А", "У"}));

    // A new sheet without initial values starts from the remembered choice.
    ConfigSheetOptions fresh;
    // No initial config is given here, so the remembered vowels from the previous sheet are used.
    fresh.allowTimbre = true;
    EXPECT_EQ(sheet(fresh)->vowels(), QStringList({"А", "У"}));
}

TEST_F(ConfigSheetTest, keyOptionsChangeOneValueAndRebuildTheFacts) {
    ConfigSheetOptions options;
    options.allowKeyOptions = true;
    int rebuilt = 0;
    // Counts rebuilds and makes the rebuilt song's note count equal to the chosen keySpread, so
    // the facts show whether they were rebuilt.
    options.rebuild = [&rebuilt](const ExerciseOptions& chosen) {
        ++rebuilt;
        ParsedSong song = songOf();
        song.notes.resize(chosen.keySpread);
        return song;
    };
    auto s = sheet(options);
    // copyWith changes only keySpread; the next checks show one rebuild, keyOrder still at its
    // default of up, and a first fact chip reading 7 notes.
    s->setOptions(s->exerciseOptions().copyWith({.keySpread = 7}));
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(s->exerciseOptions().keyOrder, KeyOrder::up);
    EXPECT_EQ(s->infoRow()->findChildren<Chip*>().first()->text(), "Нот: 7");
    EXPECT_EQ(s->buildConfig().exerciseOptions.keySpread, 7);
}

// A choice of one reads as radio buttons, a vowel that toggles as a check box, a fact as text; and
// every control, with every section shown, has a name of its own.
TEST_F(ConfigSheetTest, aScreenReaderHearsTheLevelsAsAChoiceOfOneAndEveryControlByName) {
    ConfigSheetOptions options;
    options.allowKeyOptions = true;
    options.allowTimbre = true;
    options.songId = "pop/Song";
    options.txtBpm = 120;
    options.chartSyllables = 3;
    // Every optional section is turned on so that the naming check covers every control.
    auto s = sheet(options);
    EXPECT_TRUE(testing::everyControlNamed(*s));

    // Choice chips should read as radio buttons, filter chips as check boxes, and fact chips, like
    // any unlisted kind, as static text.
    const auto roleOf = [](Chip::Kind kind) {
        switch (kind) {
        case Chip::Kind::choice:
            return QAccessible::RadioButton;
        case Chip::Kind::filter:
            return QAccessible::CheckBox;
        case Chip::Kind::fact:
            break;
        }
        return QAccessible::StaticText;
    };
    for (Chip* chip : s->findChildren<Chip*>())
        EXPECT_EQ(testing::accessibleRole(chip), roleOf(chip->kind())) << chip->text().toStdString();

    for (const Difficulty& level : Difficulty::all()) {
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(s->difficultyChip(level.name));
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->role(), QAccessible::RadioButton) << level.name.toStdString();
        EXPECT_EQ(spoken->text(QAccessible::Name), level.name);
        // Only the middle level, Средне, starts out checked.
        EXPECT_EQ(spoken->state().checked, level.name == "Средне") << level.name.toStdString();
    }
    // The reader's press chooses the level as a tap does.
    QAccessibleInterface* hard = QAccessible::queryAccessibleInterface(s->difficultyChip("Сложно"));
    ASSERT_TRUE(hard->actionInterface());
    // The accessibility press action is used instead of a mouse click; it should select Сложно and
    // clear the check from Средне.
    hard->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s->difficulty().name, "Сложно");
    EXPECT_TRUE(hard->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(s->difficultyChip("Средне"))->state().checked);
}

TEST(PlayConfig, turnsItsTimbreBackIntoAChoice) {
    PlayConfig random;
    random.timbreMode = TimbreMode::randomVowel;
    // A random-vowel config turns back into vowel mode with the random layout and the full course
    // vowel list.
    const TimbreChoice all = random.timbreChoice();
    EXPECT_EQ(all.mode, TimbreMode::vowel);
    EXPECT_EQ(all.layout, VowelLayout::random);
    EXPECT_EQ(all.vowels, courseVowels());

    PlayConfig sound;
    sound.timbreMode = TimbreMode::vowel;
    sound.timbreSound = "Э";
    sound.vowelLayout = VowelLayout::perNote;
    // A single timbre sound becomes a one-vowel list, and the saved layout is kept.
    EXPECT_EQ(sound.timbreChoice().vowels, QStringList({"Э"}));
    EXPECT_EQ(sound.timbreChoice().layout, VowelLayout::perNote);

    PlayConfig syllable;
    syllable.timbreMode = TimbreMode::syllable;
    syllable.timbreSound = "Ля";
    EXPECT_EQ(syllable.timbreChoice().syllable, "Ля");
    syllable.timbreSound = "Ку";
    // Ля comes back as it was, but Ку comes back as На.
    EXPECT_EQ(syllable.timbreChoice().syllable, "На");
    // A default config maps to a default choice.
    EXPECT_EQ(PlayConfig().timbreChoice(), TimbreChoice());
}

TEST(ScoringInfo, listsTheThresholdsOfTheFourLevels) {
    const std::vector<QStringList> expected{
        {"Очень легко", "• допуск: ±100 центов (±1 полутон)", "• держать: 20% длительности",
         "• октава: не важна", "• балл за 100% нот: 50"},
        {"Легко", "• допуск: ±100 центов (±1 полутон)", "• держать: 35% длительности", "• октава: не важна",
         "• балл за 100% нот: 68"},
        {"Средне", "• допуск: ±60 центов (±0,6 полутона)", "• держать: 50% длительности", "• октава: важна",
         "• балл за 100% нот: 84"},
        {"Сложно", "• допуск: ±45 центов (±0,45 полутона)", "• держать: 60% длительности", "• октава: важна",
         "• балл за 100% нот: 100"},
    };
    // Checks the level count first, so a missing or extra level fails before the per-row
    // comparison.
    ASSERT_EQ(Difficulty::all().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(difficultyRowLines(Difficulty::all()[i]), expected[i]);
}

// Adds a real shown Shell window with a blank home page, so that showConfigSheet can present the
// sheet and keyboard focus works.
class ConfigSheetShellTest : public ConfigSheetTest {
protected:
    ConfigSheetShellTest() {
        buildAppTheme().applyTo(&shell);
        shell.navigator().setHome(new QWidget);
        shell.resize(800, 700);
        shell.show();
        shell.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shell));
    }
    // The shell comes from new and is deleted here, before posted and deferred-delete events are
    // flushed, so widgets it queued for deletion are gone before the next test starts.
    ~ConfigSheetShellTest() override {
        delete &shell;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // done tells a finished coroutine apart from one still waiting, because an empty config alone
    // cannot show that.
    struct Outcome {
        bool done = false;
        std::optional<PlayConfig> config;
    };
    // Runs showConfigSheet as a coroutine and records its answer in out once the sheet closes; the
    // caller keeps out alive until then.
    static QCoro::Task<void> run(QWidget* context, ConfigSheetOptions options, AppSettings* settings,
                                 Outcome* out) {
        QCoro::Task<std::optional<PlayConfig>> shown =
            showConfigSheet(context, songOf(), "Песня", options, settings);
        out->config = co_await shown;
        out->done = true;
    }
    // Five event-loop passes let the coroutine start, the sheet appear and its answer arrive.
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    Shell& shell = *new Shell;
};

TEST_F(ConfigSheetShellTest, continuingAnswersTheConfigAndDismissingAnswersNothing) {
    ConfigSheetOptions options;
    options.continueLabel = "Применить";
    options.initial = initialAt(0.8, 3);
    Outcome applied;
    // The coroutine task is not awaited; its result arrives only through the Outcome after events
    // are processed.
    run(shell.navigator().home(), options, &settings, &applied);
    settle();
    auto* sheet = shell.findChild<ConfigSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(static_cast<QPushButton*>(sheet->continueButton())->text(), "Применить");
    sheet->continueButton()->click();
    settle();
    ASSERT_TRUE(applied.done);
    ASSERT_TRUE(applied.config);
    EXPECT_DOUBLE_EQ(applied.config->speed, 0.8);
    EXPECT_EQ(applied.config->transpose, 3);

    Outcome dismissed;
    run(shell.navigator().home(), options, &settings, &dismissed);
    settle();
    ASSERT_NE(shell.findChild<ConfigSheet*>(), nullptr);
    // Escape is sent to the focused widget, which dismisses the sheet and resolves the task with
    // no config.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    ASSERT_TRUE(dismissed.done);
    EXPECT_FALSE(dismissed.config);
}

} // namespace
} // namespace kiv
