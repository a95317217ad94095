/*
 * Checks how the project document writes and reads JSON, how it opens from disk, and what its
 * derived queries return. goldenProject builds a fixed project that must serialize to the golden
 * fixture byte for byte and read back equal. The json helper turns literal text into a Json value
 * for the table-driven reading cases, which go through fromJson with a fixed folder and are
 * compared whole with expectSameProject. The open tests write files into a temporary directory
 * before calling open. The query tests cover note sorting, timed events, tempo guards, syllable
 * counts and pitch-shift limits.
 */
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/tests/deskfixtures.h"

#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <type_traits>

namespace kiv {
namespace {

using namespace kiv::testing;

// The folder is a parameter because the write check passes none, while the read-back check must
// expect the folder that fromJson is handed, since fromJson stores it in dir.
DeskProject goldenProject(std::optional<QString> dir) {
    return DeskProject{
        .artist = QStringLiteral("Ночной хор"),
        .title = QStringLiteral("Звёзды"),
        .bpm = 120,
        .offsetMs = -120,
        .lyrics = QStringLiteral("Звёзды\nсветят"),
        .notes = {note(67, 0, 480, QStringLiteral("Звёз")), note(69, 480, 240),
                  note(71, 960, 960, QStringLiteral(" "))},
        .tracks = {track(QStringLiteral("/songs/zvezda/audio/minus.mp3"), QStringLiteral("Минус")),
                   track(QStringLiteral("/songs/zvezda/audio/vocal.wav"), QStringLiteral("Вокал"), 1.0,
                         true)},
        .transpose = -2,
        .dir = std::move(dir),
        .fileStem = QStringLiteral("zvezda"),
        .uid = QStringLiteral("0123456789abcdef0123456789abcdef"),
        .rev = 3,
    };
}

// A parse failure is reported with the offending text but does not stop the test; the empty object
// returned instead lets the caller still reach fromJson.
Json json(const char* text) {
    const std::optional<Json> value = parseJson(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json::object());
}

TEST(DeskProjectJson, writesTheGoldenFileByteForByteAndReadsItBack) {
    const QByteArray golden = readAll(fixture("golden-project.json"));
    EXPECT_EQ(show(QString::fromUtf8(goldenProject(std::nullopt).toJsonBytes())),
              show(QString::fromUtf8(golden)));
    // fromJson takes the project folder as an argument, and the golden bytes were written without
    // one, so the folder comes only from this call.
    expectSameProject(DeskProject::fromJson(*parseJson(golden), QStringLiteral("/songs/zvezda")),
                      goldenProject(QStringLiteral("/songs/zvezda")));

    // Empty lists, nulls and the defaults of a new project.
    EXPECT_EQ(show(QString::fromUtf8(DeskProject{}.toJsonBytes())),
              show(QStringLiteral("{\n  \"v\": 2,\n  \"artist\": \"\",\n  \"title\": \"Новый проект\",\n"
                                  "  \"bpm\": 120.0,\n  \"offsetMs\": 0,\n  \"lyrics\": \"\",\n"
                                  "  \"lyricsMarkup\": null,\n  \"speed\": 1.0,\n  \"transpose\": 0,\n"
                                  "  \"stem\": null,\n  \"notes\": [],\n  \"tracks\": []\n}")));
}

// A null QString syllable must drop the "sy" key entirely, while a lone space is written and kept;
// on reading, a missing key becomes nullopt rather than an empty string.
TEST(DeskProjectJson, anEmptySyllableIsWrittenWithoutItsKeyAndReadsBackAsNone) {
    const DeskProject project{
        .notes = {note(60, 0, 480, QString()), note(62, 480, 480, QStringLiteral(" "))}};
    const QString written = QString::fromUtf8(project.toJsonBytes());
    // The six-space indent inside the note object shows notes nested two levels deep in the
    // pretty-printed output.
    EXPECT_TRUE(
        written.contains(QStringLiteral("{\n      \"m\": 60,\n      \"t\": 0,\n      \"d\": 480\n    }")))
        << show(written);
    EXPECT_TRUE(written.contains(QStringLiteral("\"d\": 480,\n      \"sy\": \" \"\n"))) << show(written);
    const DeskProject read = DeskProject::fromJson(*parseJson(project.toJsonBytes()), QString());
    ASSERT_EQ(read.notes.size(), 2);
    EXPECT_EQ(read.notes[0]->syllable, std::nullopt);
    EXPECT_EQ(read.notes[1]->syllable, QStringLiteral(" "));
}

// The empty-object case reads with a different title from the default-constructed DeskProject
// written in the golden test, so reading defaults and constructor defaults are separate rules.
TEST(DeskProjectJson, readsLegacyAndLenientValuesByTheReadingRules) {
    const QString folder = QStringLiteral("/songs/x");
    // In the legacy note case, cells map to 120 ticks each and a missing length is four cells:
    // {"m": 60, "c": 8} gives start 960 and duration 480, and c 2.7 with l 1 truncates to 2 cells,
    // giving start 240 and duration 120. When "t" and "d" are present they win over "c" and "l",
    // so the third note keeps start 10 and duration -7.
    const struct {
        const char* what;
        const char* json;
        DeskProject expected;
    } cases[] = {
        {"an empty object: the reading defaults, not the constructor's", "{}",
         DeskProject{.title = QStringLiteral("Проект"), .dir = folder}},
        {"nulls count as absent",
         R"({"artist": null, "title": null, "bpm": null, "lyrics": null, "notes": null,
            "tracks": null, "speed": null, "offsetMs": null, "stem": null, "lyricsMarkup": null})",
         DeskProject{.title = QStringLiteral("Проект"), .dir = folder}},
        {"a legacy header tempo above 0 replaces bpm", R"({"title": "t", "bpm": 120, "headerBpm": 96})",
         DeskProject{.title = QStringLiteral("t"), .bpm = 96, .dir = folder}},
        {"a legacy header tempo of 0 is dropped", R"({"title": "t", "bpm": 120.5, "headerBpm": 0})",
         DeskProject{.title = QStringLiteral("t"), .bpm = 120.5, .dir = folder}},
        {"integers are truncated toward zero and saturate",
         R"({"title": "t", "offsetMs": 12.9, "transpose": -3.7, "speed": 2})",
         DeskProject{
             .title = QStringLiteral("t"), .offsetMs = 12, .speed = 2, .transpose = -3, .dir = folder}},
        {"an offset beyond an int saturates",
         R"({"title": "t", "offsetMs": 1e12, "transpose": -99999999999})",
         DeskProject{.title = QStringLiteral("t"),
                     .offsetMs = std::numeric_limits<int>::max(),
                     .transpose = std::numeric_limits<int>::min(),
                     .dir = folder}},
        {"uid only as a string, rev only as an integer", R"({"title": "t", "uid": 5, "rev": 2.0})",
         DeskProject{.title = QStringLiteral("t"), .dir = folder}},
        {"uid and rev taken", R"({"title": "t", "uid": "", "rev": 7})",
         DeskProject{.title = QStringLiteral("t"), .dir = folder, .uid = QString(), .rev = 7}},
        {"legacy notes in cells, lengths defaulting to four cells",
         R"({"title": "t", "notes": [{"m": 60, "c": 8}, {"m": 61.9, "t": null, "c": 2.7, "l": 1},
            {"m": -3.5, "t": 10.9, "d": -7, "c": 5, "l": 5, "sy": ""}]})",
         DeskProject{.title = QStringLiteral("t"),
                     .notes = {note(60, 960, 480), note(61, 240, 120), note(-3, 10, -7, QString())},
                     .dir = folder}},
        {"track defaults; muted only by the literal true; volumes not clamped",
         R"({"title": "t", "tracks": [{"f": "/a.mp3", "mu": "true"}, {"f": "/b.mp3", "n": null, "v": 3, "mu": true},
            {"f": "/c.mp3", "n": "Минус", "v": 0.25, "mu": 1}]})",
         DeskProject{.title = QStringLiteral("t"),
                     .tracks = {track(QStringLiteral("/a.mp3"), QStringLiteral("Дорожка")),
                                track(QStringLiteral("/b.mp3"), QStringLiteral("Дорожка"), 3.0, true),
                                track(QStringLiteral("/c.mp3"), QStringLiteral("Минус"), 0.25)},
                     .dir = folder}},
        {"another version is read by the same rules, unknown keys ignored",
         R"({"v": 3, "title": "t", "stem": "s", "future": {"x": [1, 2]}, "notes": [{"m": 64, "t": 0, "d": 1, "q": 1}]})",
         DeskProject{.title = QStringLiteral("t"),
                     .notes = {note(64, 0, 1)},
                     .dir = folder,
                     .fileStem = QStringLiteral("s")}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any mismatch inside expectSameProject with the case description.
        SCOPED_TRACE(c.what);
        expectSameProject(DeskProject::fromJson(json(c.json), folder), c.expected);
    }
}

// Any stem that is blank after trimming, is "." or "..", or holds a slash or backslash is replaced
// by "song". "..x" stays because it is a single ordinary name.
TEST(DeskProjectJson, aStemThatCouldLeaveTheFolderBecomesSong) {
    const struct {
        const char* stem;
        const char* expected;
    } cases[] = {
        {"../x", "song"}, {"a/b", "song"}, {"a\\\\b", "song"},  {".", "song"},        {"..", "song"},
        {" .. ", "song"}, {"", "song"},    {" \u3000", "song"}, {"Звёзды", "Звёзды"}, {"..x", "..x"},
    };
    for (const auto& c : cases) {
        // The stem is pasted raw into the JSON text. So the C++ literal "a\\\\b" becomes the JSON
        // escape a\\b, and the stem that is read is a\b, with one backslash.
        const std::string text = std::string(R"({"stem": ")") + c.stem + "\"}";
        EXPECT_EQ(DeskProject::fromJson(json(text.c_str()), std::nullopt).fileStem,
                  QString::fromUtf8(c.expected))
            << c.stem;
    }
}

// Each message names the field and whether it belongs to the project, a note or a track. A
// non-object list element has its own wording.
TEST(DeskProjectJson, aValueOfTheWrongTypeFailsTheReadAndSaysWhere) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"artist": 5})", "в project.json поле «artist» неверного типа"},
        {R"({"bpm": "120"})", "в project.json поле «bpm» неверного типа"},
        {R"({"headerBpm": true})", "в project.json поле «headerBpm» неверного типа"},
        {R"({"stem": ["song"]})", "в project.json поле «stem» неверного типа"},
        {R"({"notes": {}})", "в project.json поле «notes» неверного типа"},
        {R"({"notes": [5]})", "в project.json элемент списка «notes» — не объект"},
        {R"({"notes": [{"t": 0}]})", "в project.json нет поля «m» ноты"},
        {R"({"notes": [{"m": "60"}]})", "в project.json поле «m» ноты неверного типа"},
        {R"({"notes": [{"m": 60, "c": "1"}]})", "в project.json поле «c» ноты неверного типа"},
        {R"({"notes": [{"m": 60, "sy": 1}]})", "в project.json поле «sy» ноты неверного типа"},
        {R"({"tracks": [{"n": "x"}]})", "в project.json нет поля «f» дорожки"},
        {R"({"tracks": [{"f": "/a", "v": "loud"}]})", "в project.json поле «v» дорожки неверного типа"},
    };
    // A read that does not throw is a failure. Only DeskProjectError is caught, so any other
    // exception escapes and fails the test.
    for (const auto& c : cases) {
        try {
            DeskProject::fromJson(json(c.json), std::nullopt);
            ADD_FAILURE() << "read " << c.json;
        } catch (const DeskProjectError& e) {
            EXPECT_EQ(show(e.message()), c.message) << c.json;
        }
    }
}

TEST(DeskProjectOpen, failsOnADamagedFileWithAMessageThatNamesIt) {
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("project.json"));
    // The expected messages show the path with native separators.
    const QString shown = QDir::toNativeSeparators(path);
    const QByteArray golden = readAll(fixture("golden-project.json"));
    const struct {
        const char* what;
        std::optional<QByteArray> bytes; // none: no file at all
        QString message;
    } cases[] = {
        {"no file", std::nullopt,
         QStringLiteral("не удалось прочитать файл «%1»: файл не найден").arg(shown)},
        {"not UTF-8", QByteArray("{\"title\": \"\xCF\xF0\xEE\xE5\xEA\xF2\"}"),
         QStringLiteral("файл «%1» не в кодировке UTF-8").arg(shown)},
        {"cut short", golden.first(golden.size() / 2),
         QStringLiteral("файл «%1» повреждён: это не JSON").arg(shown)},
        {"empty", QByteArray(), QStringLiteral("файл «%1» повреждён: это не JSON").arg(shown)},
        {"a list at the top", QByteArray("[1, 2]"),
         QStringLiteral("файл «%1» — не проект: в нём не объект JSON").arg(shown)},
        {"a wrong type inside", QByteArray(R"({"notes": [{"m": null}]})"),
         QStringLiteral("в project.json нет поля «m» ноты")},
    };
    // Removing the file first keeps each case from seeing the previous case's file; the no-file
    // case depends on this.
    for (const auto& c : cases) {
        QFile::remove(path);
        if (c.bytes)
            writeAll(path, *c.bytes);
        try {
            DeskProject::open(path);
            ADD_FAILURE() << "opened: " << c.what;
        } catch (const DeskProjectError& e) {
            // In the last case a null "m" counts as absent. It yields the missing-field message,
            // which does not name the file path.
            EXPECT_EQ(show(e.message()), show(c.message)) << c.what;
        }
        // After each failed open the folder must hold exactly what the case wrote, so a failure
        // creates and removes no files.
        EXPECT_EQ(filesUnder(temp.path()),
                  c.bytes ? QStringList{QStringLiteral("project.json")} : QStringList{})
            << c.what;
    }
}

TEST(DeskProjectOpen, relinksMovedTracksToFilesInTheProjectFolderOnly) {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("Проект"));
    const QString elsewhere = temp.filePath(QStringLiteral("elsewhere/keep.mp3"));
    for (const QString& file : {folder + "/audio/voice.mp3", folder + "/both.mp3", folder + "/audio/both.mp3",
                                folder + "/audio/win.mp3", folder + "/rel.mp3", elsewhere})
        writeAll(file, "x");
    // audio/sub is created as a folder so that the track pointing at "/gone/sub" finds a
    // same-named entry that is not a file and stays unlinked.
    QDir().mkpath(folder + "/audio/sub");

    DeskProject stored{.tracks = {
                           track(QStringLiteral("/gone/voice.mp3"), QStringLiteral("voice")),
                           track(QStringLiteral("/gone/both.mp3"), QStringLiteral("both")),
                           track(elsewhere, QStringLiteral("keep")),
                           track(QStringLiteral("C:\\old\\win.mp3"), QStringLiteral("win")),
                           track(QStringLiteral("rel.mp3"), QStringLiteral("relative")),
                           track(QStringLiteral("https://example.com/stream.mp3"), QStringLiteral("url")),
                           track(QStringLiteral("/gone/sub"), QStringLiteral("a folder of that name")),
                           track(QStringLiteral("/gone/.."), QStringLiteral("no name")),
                       }};
    // The stored paths point outside the folder or nowhere. Only open's relinking can turn them
    // into the files written above.
    writeAll(folder + "/project.json", stored.toJsonBytes());

    // The project is opened from its file path, and dir must come out as the containing folder.
    const DeskProject opened = DeskProject::open(folder + "/project.json");
    EXPECT_EQ(opened.dir, folder);
    const QString expected[] = {
        folder + "/audio/voice.mp3", // the copy in "audio"
        folder + "/both.mp3",        // the folder's own file wins over the one in "audio"
        elsewhere,                   // present where it was: left alone
        folder + "/audio/win.mp3",   // Windows separators
        folder + "/rel.mp3",         // a relative path never counts as present
        QStringLiteral("https://example.com/stream.mp3"),
        QStringLiteral("/gone/sub"), // only files are taken, not folders
        QStringLiteral("/gone/.."),
    };
    ASSERT_EQ(opened.tracks.size(), std::size(expected));
    for (qsizetype i = 0; i < opened.tracks.size(); ++i) {
        EXPECT_EQ(show(opened.tracks[i]->path), show(expected[i])) << show(opened.tracks[i]->name);
        // Only the first five tracks end on existing files: the four relinked ones and the one
        // left where it was. The URL, the folder name and the nameless path stay broken.
        EXPECT_EQ(opened.tracks[i]->fileExists(), i < 5) << show(opened.tracks[i]->name);
    }
}

TEST(DeskProjectQueries, sortedNotesAreTheSameObjectsInStartThenPitchOrder) {
    // Notes are held as shared objects, so the type forbids copying but still allows moves.
    static_assert(!std::is_copy_constructible_v<DeskProject>, "a copy would share the note objects");
    static_assert(std::is_move_constructible_v<DeskProject>);

    DeskProject project{.notes = {note(64, 480, 120), note(60, 480, 120, QStringLiteral("b")),
                                  note(72, 0, 60), note(60, 480, 240, QStringLiteral("c"))}};
    // Order is by startTick, then by pitch, keeping list order for ties. Starts 480, 480, 0, 480
    // with pitches 64, 60, 72, 60 give notes[2], notes[1], notes[3], notes[0].
    const DeskNotes sorted = project.sortedNotes();
    ASSERT_EQ(sorted.size(), 4);
    EXPECT_EQ(sorted[0], project.notes[2]);
    EXPECT_EQ(sorted[1], project.notes[1]) << "equal start and pitch keep their list order";
    EXPECT_EQ(sorted[2], project.notes[3]);
    EXPECT_EQ(sorted[3], project.notes[0]);
    // Writing through the sorted list changes the project's own note, which proves both lists hold
    // the same pointers.
    sorted[0]->syllable = QStringLiteral("а");
    EXPECT_EQ(project.notes[2]->syllable, QStringLiteral("а"));
}

TEST(DeskProjectQueries, noteEventsAreInSecondsWithoutTheOffset) {
    DeskProject project{.bpm = 120,
                        .offsetMs = 700,
                        .notes = {note(62, 1920, 240), note(60, 480, 480, QStringLiteral("ла"))}};
    // The argument is added to each pitch, events come out in start order, and offsetMs is
    // ignored. note(60, 480, 480) becomes midi 62 from 480*60/120/480 = 0.5 s to 1.0 s. note(62,
    // 1920, 240) becomes midi 64 from 2.0 s to 2.25 s.
    const QList<NoteEvent> events = project.toNoteEvents(2);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], (NoteEvent{.midi = 62, .start = 0.5, .end = 1.0, .syllable = QStringLiteral("ла")}));
    EXPECT_EQ(events[1], (NoteEvent{.midi = 64, .start = 2.0, .end = 2.25, .syllable = std::nullopt}));

    // The Part's formula, tick x 60 / bpm / 480, to the bit.
    project.bpm = 97.3;
    // The expected value is written in the same operation order as the formula, so the double must
    // match exactly, not within a tolerance.
    EXPECT_EQ(project.toNoteEvents(0)[0].start, 480 * 60.0 / 97.3 / 480);
}

TEST(DeskProjectQueries, noTimeComputationDividesByATempoThatIsNotPositive) {
    // A zero, negative, NaN or infinite tempo falls back to the timing of 120 bpm. A 120-tick cell
    // is then 0.125 s and tick 480 starts at 0.5 s; at 60 bpm a cell is 0.25 s.
    for (const double bpm :
         {0.0, -90.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        DeskProject project{.bpm = bpm, .notes = {note(60, 480, 480)}};
        EXPECT_EQ(project.secPerCell(), 0.125) << bpm;
        EXPECT_EQ(project.toNoteEvents(0)[0].start, 0.5) << bpm;
    }
    EXPECT_EQ(DeskProject{.bpm = 60}.secPerCell(), 0.25);
}

TEST(DeskProjectQueries, countsNotesWithoutSyllableAndChecksTheRowsOfAShift) {
    DeskProject project{.notes = {note(40, 0, 1), note(80, 0, 1, QString()),
                                  note(41, 0, 1, QStringLiteral(" \u00A0\uFEFF")),
                                  note(60, 0, 1, QStringLiteral("ла")), note(60, 0, 1, QStringLiteral("-"))}};
    // The count is 3: no syllable, an empty one, and one made only of a space, a no-break space
    // and U+FEFF. "ла" and "-" both count as syllables.
    EXPECT_EQ(project.notesWithoutSyllable(), 3);

    // The pair spans pitches 40 to 80. +4 (to 84) and -4 (to 36) fit, while +5 (85) and -5 (35) do
    // not. INT_MIN must be rejected without overflow, an empty list fits any shift, and an int64
    // maximum pitch must not wrap back into range.
    const DeskNotes pair = {note(40, 0, 1), note(80, 0, 1)};
    const struct {
        int semitones;
        bool fits;
    } shifts[] = {{5, false},  {4, true}, {-4, true},
                  {-5, false}, {0, true}, {std::numeric_limits<int>::min(), false}};
    for (const auto& s : shifts)
        EXPECT_EQ(DeskProject::fitsAfterShift(pair, s.semitones), s.fits) << s.semitones;
    EXPECT_TRUE(DeskProject::fitsAfterShift({}, 1000));
    EXPECT_FALSE(DeskProject::fitsAfterShift({note(std::numeric_limits<std::int64_t>::max(), 0, 1)}, 12));

    // atCell places a note at cell × 120 ticks, so cell 3 is tick 360, with the default length of
    // four cells, 480 ticks.
    EXPECT_EQ(DeskNote::atCell(64, 3), (DeskNote{.midi = 64, .startTick = 360, .durationTicks = 480}));
}

} // namespace
} // namespace kiv
