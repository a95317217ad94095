/*
 * Tests how DeskProject reads a song folder: a MIDI part, an optional text file with header and
 * lyrics, an optional syllable chart, and audio files beside it or under audio/. They also test
 * how it builds those song files back and how it saves them as a new folder or in place. Reading
 * is checked both by reopening in the editor and against the phone's own readers (MidiParser,
 * SongRepository, SongMeta, DeskTrial). saveTo and saveInPlace are awaited through waitFor, and a
 * failed save surfaces there as an exception that failureOf turns into its Russian message.
 * Injected DeskFileWriter functions let tests fail chosen writes or hold a save while they watch
 * the event loop turn. Refused saves are checked to leave the disk, and the project's folder, stem
 * and track paths, as they were.
 */
#include "core/music/midiwriter.h"
#include "core/music/songchart.h"
#include "core/music/songmeta.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/document/tests/deskfixtures.h"
#include "testsupport/filesizelimit.h"
#include "testsupport/unprivileged.h"
#include "testsupport/wait.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// The fixture song folder, whose full reading is spelled out in expectedFixtureProject below.
const QString kSongFolder = fixture("songfolder");

// The bpm of 96.5 and the offset come from the text file's header, which wins over the MIDI tempo.
// The ticks are in the editor's 480-a-quarter scale: the fifth note at 2160 lies 4.5 quarters in.
// The "-" syllable is the chart's hold mark. minus.mp3 lies beside the part and vocal.wav under
// audio/. The six chart tokens match the six notes.
DeskProject expectedFixtureProject() {
    // 96 ticks a quarter at 100 bpm in the file: 0.6 s a quarter, 480 of the editor's ticks.
    return DeskProject{
        .artist = QStringLiteral("Ночной хор"),
        .title = QStringLiteral("Звёзды"),
        .bpm = 96.5,
        .offsetMs = 250,
        .lyrics = QStringLiteral("Звёзды светят\nночью"),
        .notes = {note(67, 0, 480, QStringLiteral("Звёз")), note(69, 480, 480, QStringLiteral("ды")),
                  note(71, 960, 960, QStringLiteral("све")), note(72, 1920, 240, QStringLiteral("тят")),
                  note(71, 2160, 240, QStringLiteral("-")), note(67, 2880, 960, QStringLiteral("ночь"))},
        .tracks = {track(kSongFolder + "/minus.mp3", QStringLiteral("minus")),
                   track(kSongFolder + "/audio/vocal.wav", QStringLiteral("vocal"))},
        .dir = kSongFolder,
        .fileStem = QStringLiteral("zvezda"),
        .chartTokenCount = 6,
    };
}

// A song folder made in the test: a MIDI file at 480 ticks a quarter and optional text files.
QString makeSongFolder(const QTemporaryDir& temp, const std::vector<MidiNote>& notes, double bpm,
                       std::optional<QByteArray> text = std::nullopt,
                       std::optional<QByteArray> chart = std::nullopt,
                       const QString& stem = QStringLiteral("song")) {
    // Each call first removes the previous "in" folder, so one QTemporaryDir can serve every case
    // of a loop. The chart is named stem + "chart.txt" with no separator, for example
    // "songchart.txt" or, for an empty stem, "chart.txt".
    const QString folder = temp.filePath(QStringLiteral("in"));
    QDir(folder).removeRecursively();
    writeAll(folder + u'/' + stem + ".mid", MidiWriter::build(notes, bpm));
    if (text)
        writeAll(folder + u'/' + stem + ".txt", *text);
    if (chart)
        writeAll(folder + u'/' + stem + "chart.txt", *chart);
    return folder;
}

// The notes are given as pitch, start tick and end tick: back-to-back quarters climbing a semitone
// each and wrapping after twelve. With count 14, note 13 has pitch 61 and spans ticks 6240 to
// 6720.
std::vector<MidiNote> quarters(int count) {
    std::vector<MidiNote> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back({60 + i % 12, 480 * i, 480 * i + 480});
    return notes;
}

// Returns the message of an Error thrown by the action, or "(no failure)" when the action returns
// normally; tests compare against that text to check that something succeeded. An exception of any
// other type is not caught and fails the test.
template <typename Error> QString failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

// The whole reading, including the chart token count, must match field by field.
TEST(DeskSongFolder, importsTheFixtureFolderIntoTheExpectedProject) {
    expectSameProject(DeskProject::openFolder(kSongFolder), expectedFixtureProject());
}

// Sets fields that only project.json carries (markup, speed, transpose, uid, rev, track volume and
// mute), so that the reopened project shows each of them survived the save.
TEST(DeskSongFolder, aSavedFolderReadsBackAsThePhoneReadsItAndOpensToAnEqualProject) {
    QTemporaryDir temp;
    DeskProject project = DeskProject::openFolder(kSongFolder);
    project.lyricsMarkup = QStringLiteral("Звёз-ды све-тят --");
    project.speed = 0.75;
    project.transpose = 3;
    project.uid = QStringLiteral("00ff00ff00ff00ff00ff00ff00ff00ff");
    project.rev = 2;
    project.tracks[1]->volume = 0.35;
    project.tracks[1]->muted = true;

    // The save goes to a new folder named "artist - title" under temp, and moves the project's dir
    // and its track paths there.
    const QString saved = kiv::testing::waitFor(project.saveTo(temp.path()));
    const QString folder = temp.filePath(QStringLiteral("Ночной хор - Звёзды"));
    EXPECT_EQ(saved, folder + "/project.json");
    EXPECT_EQ(project.dir, folder);
    // Both tracks are copied into audio/, including minus.mp3, which lay beside the part. The song
    // files keep the stem zvezda read from the fixture.
    EXPECT_EQ(filesUnder(temp.path()), (QStringList{QStringLiteral("Ночной хор - Звёзды/audio/minus.mp3"),
                                                    QStringLiteral("Ночной хор - Звёзды/audio/vocal.wav"),
                                                    QStringLiteral("Ночной хор - Звёзды/project.json"),
                                                    QStringLiteral("Ночной хор - Звёзды/zvezda.mid"),
                                                    QStringLiteral("Ночной хор - Звёзды/zvezda.txt"),
                                                    QStringLiteral("Ночной хор - Звёзды/zvezdachart.txt")}));
    EXPECT_EQ(readAll(folder + "/audio/minus.mp3"), readAll(kSongFolder + "/minus.mp3"));
    EXPECT_EQ(project.tracks[0]->path, folder + "/audio/minus.mp3");

    // The phone's reading: MIDI, header and lyrics, chart laid onto the MIDI notes in their order.
    const ParsedSong parsed = MidiParser::parse(readAll(folder + "/zvezda.mid"));
    const std::optional<QStringList> tokens =
        SongRepository::parseChart(QString::fromUtf8(readAll(folder + "/zvezdachart.txt")));
    ASSERT_TRUE(tokens.has_value());
    const ParsedSong song = SongRepository::applyChart(parsed, *tokens);
    // The editor's own timing of its notes, against which the phone's reading of the written files
    // is compared note by note.
    const QList<NoteEvent> expected = project.toNoteEvents(0);
    ASSERT_EQ(song.notes.size(), expected.size());
    for (qsizetype i = 0; i < song.notes.size(); ++i) {
        EXPECT_EQ(song.notes[i].midi, expected[i].midi) << i;
        // The file's tempo is whole microseconds per quarter: 621,762 for 96.5 bpm.
        EXPECT_NEAR(song.notes[i].start, expected[i].start, 1e-5) << i;
        EXPECT_NEAR(song.notes[i].end, expected[i].end, 1e-5) << i;
        EXPECT_EQ(song.notes[i].syllable, expected[i].syllable) << i;
    }
    // The tempo in the MIDI file is rounded, so only a tolerance is checked here. The text header
    // carries 96.5 exactly, as the SongMeta check below shows.
    EXPECT_NEAR(song.bpm, 96.5, 1e-4);
    EXPECT_EQ(SongMeta::parse(QString::fromUtf8(readAll(folder + "/zvezda.txt"))),
              (SongMeta{project.artist, project.title, 96.5, 250, project.lyrics}));

    // And the editor's reading of what it wrote.
    DeskProject reopened = DeskProject::open(saved);
    project.chartTokenCount.reset(); // known only to a folder import
    expectSameProject(reopened, project);
    // The written project.json is byte-identical to what the reopened project writes, so opening
    // and saving again changes nothing.
    EXPECT_EQ(reopened.toJsonBytes(), readAll(saved));
}

TEST(DeskSongFolder, readsTheTextFileHeaderOverTheMidiTempo) {
    // Each case gives the text file's bytes and the header fields and lyrics expected from it.
    // Without a text file the title is "Новый проект". A header of fewer lines leaves the missing
    // title to the stem "song". A tempo of 0 or of letters falls back to the MIDI tempo of 100,
    // while the offset line is still read. An empty first line means there is no header, so every
    // line becomes lyrics. The lyrics lose their leading blank lines, CR line ends, trailing
    // blanks on a line and trailing empty lines.
    const struct {
        const char* what;
        std::optional<QByteArray> text;
        QString artist, title;
        double bpm;
        int offsetMs;
        QString lyrics;
    } cases[] = {
        {"no text file", std::nullopt, {}, QStringLiteral("Новый проект"), 100, 0, {}},
        {"artist and title only",
         QByteArray("#Артист\n#Песня\n"),
         QStringLiteral("Артист"),
         QStringLiteral("Песня"),
         100,
         0,
         {}},
        {"a tempo with a decimal comma", QByteArray("#a\n#b\n#96,5\n#-40\n\nла ла\n"), QStringLiteral("a"),
         QStringLiteral("b"), 96.5, -40, QStringLiteral("ла ла")},
        {"a tempo of 0",
         QByteArray("#a\n#b\n#0\n#12"),
         QStringLiteral("a"),
         QStringLiteral("b"),
         100,
         12,
         {}},
        {"a tempo of letters",
         QByteArray("#a\n#b\n#быстро"),
         QStringLiteral("a"),
         QStringLiteral("b"),
         100,
         0,
         {}},
        {"an empty first line: no header",
         QByteArray("\n#a\n\nла\n"),
         {},
         QStringLiteral("song"),
         100,
         0,
         QStringLiteral("#a\n\nла")},
        {"leading blank lines of the lyrics go; a byte-order mark keeps the header",
         QByteArray("\xEF\xBB\xBF#a\n\n \n\t\nла\r\nлы  \r\n\r\n"), QStringLiteral("a"),
         QStringLiteral("song"), 100, 0, QStringLiteral("ла\nлы")},
    };
    QTemporaryDir temp;
    for (const auto& c : cases) {
        // One note from tick 480 to 960 at MIDI tempo 100, so the expected duration is 480
        // whatever tempo the header states.
        const QString folder = makeSongFolder(temp, {{60, 480, 960}}, 100, c.text);
        const DeskProject project = DeskProject::openFolder(folder);
        EXPECT_EQ(show(project.artist), show(c.artist)) << c.what;
        EXPECT_EQ(show(project.title), show(c.title)) << c.what;
        EXPECT_EQ(project.bpm, c.bpm) << c.what;
        EXPECT_EQ(project.offsetMs, c.offsetMs) << c.what;
        EXPECT_EQ(show(project.lyrics), show(c.lyrics)) << c.what;
        // The notes keep the ticks of the MIDI file's tempo whatever the header says.
        ASSERT_EQ(project.notes.size(), 1) << c.what;
        EXPECT_EQ(*project.notes[0], (DeskNote{.midi = 60, .startTick = 480, .durationTicks = 480}))
            << c.what;
    }
}

TEST(DeskSongFolder, laysTheChartOntoTheNotesInStartThenPitchOrder) {
    // Builds a chart of count tokens т0, т1 and so on, five to a line, under a comment line and a
    // blank line, which the reader must skip.
    const auto tokens = [](int count) {
        QByteArray chart("# Чарт\n\n");
        for (int i = 0; i < count; ++i)
            chart += "т" + QByteArray::number(i) + (i % 5 == 4 ? "\n" : "   ");
        return chart;
    };
    QTemporaryDir temp;
    // With 10 tokens the last two of the twelve notes get no syllable. With 14 tokens the two
    // extra tokens are dropped, while chartTokenCount still reports all 14, which lets a user see
    // that the chart did not fit.
    for (const int count : {10, 14}) {
        DeskProject project =
            DeskProject::openFolder(makeSongFolder(temp, quarters(12), 120, std::nullopt, tokens(count)));
        EXPECT_EQ(project.chartTokenCount, count);
        const DeskNotes sorted = project.sortedNotes();
        ASSERT_EQ(sorted.size(), 12);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(sorted[i]->syllable,
                      i < count ? std::optional(QStringLiteral("т%1").arg(i)) : std::nullopt)
                << count << " tokens, note " << i;
    }

    // A chord: the lower note takes the first token, whatever order the file holds them in.
    const QString chord = makeSongFolder(temp, {{64, 0, 480}, {60, 0, 480}, {62, 480, 960}}, 120,
                                         std::nullopt, QByteArray("ни  зы\nвы"));
    const DeskNotes sorted = DeskProject::openFolder(chord).sortedNotes();
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0]->midi, 60);
    EXPECT_EQ(sorted[0]->syllable, QStringLiteral("ни"));
    EXPECT_EQ(sorted[1]->syllable, QStringLiteral("зы"));
    EXPECT_EQ(sorted[2]->syllable, QStringLiteral("вы"));

    // A chart holding only a comment yields zero tokens, and both notes are counted as lacking a
    // syllable.
    const DeskProject comments =
        DeskProject::openFolder(makeSongFolder(temp, quarters(2), 120, std::nullopt, QByteArray("# only\n")));
    EXPECT_EQ(comments.chartTokenCount, 0);
    EXPECT_EQ(comments.notesWithoutSyllable(), 2);
}

TEST(DeskSongFolder, findsItsFilesByTheirNames) {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("in"));
    // The MIDI file's extension is matched in any letter case, but the stem keeps its own case
    // ("Song"). The text file must match the stem exactly, so song.txt is not read and the title
    // stays the default.
    writeAll(folder + "/Song.MID", MidiWriter::build(quarters(1), 120));
    writeAll(folder + "/song.txt", "#not\n#this one: the text file's name is case-sensitive\n");
    writeAll(folder + "/other.midi", "a .midi file is never the part");
    // Audio is found by extension in any letter case, beside the part and directly under audio/,
    // but not in deeper folders. Other .txt files are not tracks. A track's name is its file name
    // without the extension.
    writeAll(folder + "/Backing.MP3", "x");
    writeAll(folder + "/notes.txt", "x");
    writeAll(folder + "/audio/lead.Flac", "x");
    writeAll(folder + "/audio/sub/deep.ogg", "x");

    const DeskProject project = DeskProject::openFolder(folder);
    EXPECT_EQ(project.fileStem, QStringLiteral("Song"));
    EXPECT_EQ(project.title, QStringLiteral("Новый проект"));
    ASSERT_EQ(project.tracks.size(), 2);
    EXPECT_EQ(*project.tracks[0],
              (DeskTrack{.path = folder + "/Backing.MP3", .name = QStringLiteral("Backing")}));
    EXPECT_EQ(*project.tracks[1],
              (DeskTrack{.path = folder + "/audio/lead.Flac", .name = QStringLiteral("lead")}));

    // A project.json in the folder wins; nothing else of the folder is read.
    writeAll(folder + "/project.json", R"({"title": "из проекта", "stem": "Song"})");
    const DeskProject saved = DeskProject::openFolder(folder);
    EXPECT_EQ(saved.title, QStringLiteral("из проекта"));
    EXPECT_TRUE(saved.notes.isEmpty());
    EXPECT_TRUE(saved.tracks.isEmpty());

    // A part named just ".mid" has the empty stem: its text file is ".txt"; saves use "song".
    const QString bare = temp.filePath(QStringLiteral("bare"));
    writeAll(bare + "/.mid", MidiWriter::build(quarters(2), 120));
    writeAll(bare + "/.txt", "#Хор\n#Песня\n#96\n#40\n\nла ла");
    writeAll(bare + "/chart.txt", "ла ла");
    // Although the files read were ".txt" and "chart.txt", the stem reported is "song", the name a
    // save uses; the header and both chart tokens were still read from them.
    const DeskProject unnamed = DeskProject::openFolder(bare);
    EXPECT_EQ(unnamed.fileStem, QStringLiteral("song"));
    EXPECT_EQ(unnamed.title, QStringLiteral("Песня"));
    EXPECT_EQ(unnamed.bpm, 96);
    EXPECT_EQ(unnamed.offsetMs, 40);
    EXPECT_EQ(unnamed.chartTokenCount, 2);
}

TEST(DeskSongFolder, aFolderThatCannotBeReadFailsWithTheRussianReasonAndWritesNothing) {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("in"));
    const QByteArray midi = MidiWriter::build(quarters(3), 120);
    const QString shownMid = QDir::toNativeSeparators(folder + "/song.mid");
    // Each case lists the files written into "in" and the exact message expected. Paths in
    // messages use native separators. The cut cases take 13 of the 14 header bytes, and drop the
    // last 6 bytes of a valid file to end inside an event. The SMPTE case is refused with its own
    // message rather than as a damaged file.
    const struct {
        const char* what;
        std::vector<std::pair<QString, QByteArray>> files;
        QString message;
    } cases[] = {
        {"no folder", {}, QStringLiteral("папка не найдена")},
        {"a .midi file only",
         {{"song.midi", midi}, {"song.txt", "#a\n#b\n"}},
         QStringLiteral("в папке нет файла .mid — выбери папку, где лежит партия")},
        {"a MIDI file that is none",
         {{"song.mid", "RIFF"}},
         QStringLiteral("файл «%1» не MIDI-файл или повреждён — замени его партией в формате MIDI и открой "
                        "папку снова")
             .arg(shownMid)},
        {"a MIDI file cut inside its header",
         {{"song.mid", midi.first(13)}},
         QStringLiteral("файл «%1» не MIDI-файл или повреждён — замени его партией в формате MIDI и открой "
                        "папку снова")
             .arg(shownMid)},
        {"a MIDI file with SMPTE timing, a refusal that says what is wrong",
         {{"song.mid", QByteArray("MThd\0\0\0\x06\0\0\0\x01\xE7\x28", 14)}},
         QStringLiteral("SMPTE-тайминг пока не поддерживается")},
        {"a MIDI file cut inside an event",
         {{"song.mid", midi.first(midi.size() - 6)}},
         QStringLiteral("MIDI-файл «%1» оборван: данные кончаются посреди события").arg(shownMid)},
        {"a text file in Windows-1251",
         {{"song.mid", midi}, {"song.txt", "#\xC0\xF0\xF2\xE8\xF1\xF2\n"}},
         QStringLiteral("файл «%1» не в кодировке UTF-8")
             .arg(QDir::toNativeSeparators(folder + "/song.txt"))},
        {"a chart in Windows-1251",
         {{"song.mid", midi}, {"songchart.txt", "\xEB\xE0 \xEB\xE0"}},
         QStringLiteral("файл «%1» не в кодировке UTF-8")
             .arg(QDir::toNativeSeparators(folder + "/songchart.txt"))},
    };
    for (const auto& c : cases) {
        QDir(folder).removeRecursively();
        QStringList written;
        for (const auto& [name, bytes] : c.files) {
            writeAll(folder + u'/' + name, bytes);
            written.append(QStringLiteral("in/") + name);
        }
        written.sort();
        // The reading must fail with the message, and the tree afterwards must hold only the files
        // the case wrote: reading a folder creates nothing in it.
        EXPECT_EQ(show(failureOf<UserError>([&] { DeskProject::openFolder(folder); })), show(c.message))
            << c.what;
        EXPECT_EQ(filesUnder(temp.path()), written) << c.what;
    }
    // A path that is a plain file is reported as a missing folder, and is caught here as
    // DeskProjectError.
    writeAll(temp.filePath(QStringLiteral("plain")), "x");
    EXPECT_EQ(
        failureOf<DeskProjectError>([&] { DeskProject::openFolder(temp.filePath(QStringLiteral("plain"))); }),
        QStringLiteral("папка не найдена"));
}

// Nested far deeper than any project: refused as not JSON when read, never walked (a walk over
// 100 000 levels would overflow the stack).
TEST(DeskSongFolder, aProjectJsonNestedTooDeepFailsAsDamaged) {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("in"));
    writeAll(folder + "/song.mid", MidiWriter::build(quarters(1), 120));
    // Brackets nested 100 000 deep under "notes": a reader that walked them recursively would run
    // out of stack, so refusing them is part of reading the file.
    const QByteArray deep =
        QByteArray("{\"v\":2,\"notes\":") + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    writeAll(folder + "/project.json", deep);
    EXPECT_EQ(show(failureOf<DeskProjectError>([&] { DeskProject::openFolder(folder); })),
              show(QStringLiteral("файл «%1» повреждён: это не JSON")
                       .arg(QDir::toNativeSeparators(folder + "/project.json"))));
}

TEST(DeskArtifacts, writeTheTextAndChartLayoutsExactly) {
    // The leading space of the artist and the trailing space of the title are written as they are:
    // "# AC/DC" and "#Back ".
    DeskProject project{.artist = QStringLiteral(" AC/DC"),
                        .title = QStringLiteral("Back "),
                        .bpm = 120,
                        .offsetMs = -20,
                        .lyrics = QStringLiteral("# не комментарий\nвторая")};
    // The fixed first line of every chart; the line with the note count and an empty line follow
    // it, before any tokens.
    const QString header = QStringLiteral("# Чарт слогов: один токен = одна нота. \"-\" = распев.\n");
    DeskArtifacts artifacts = project.buildArtifacts();
    // The header has four lines, artist, title, tempo with two decimals and offset, then an empty
    // line, then the lyrics. A lyrics line beginning with "#" is therefore not taken as part of
    // the header.
    EXPECT_EQ(show(artifacts.songText),
              show(QStringLiteral("# AC/DC\n#Back \n#120.00\n#-20\n\n# не комментарий\nвторая")));
    EXPECT_EQ(show(artifacts.chartText),
              show(header + QStringLiteral("# нот: 0 (совпадает по построению)\n\n")));
    EXPECT_EQ(SongMeta::parse(artifacts.songText).lyrics, project.lyrics) << "the empty line ends the header";

    // Seventeen notes added in reverse time order, from tick 1920 down to 0, none with a syllable
    // except the last, whose " \t" trims to empty. Each of them is written as "-". Sixteen tokens
    // fill the first line, and the seventeenth goes on the next line followed by a space.
    for (int i = 0; i < 17; ++i)
        project.notes.append(
            note(60, 120 * (16 - i), 120, i == 16 ? std::optional(QStringLiteral(" \t")) : std::nullopt));
    // The tempo line keeps two decimals, so 96.125 is written as 96.13.
    project.bpm = 96.125;
    artifacts = project.buildArtifacts();
    EXPECT_TRUE(artifacts.songText.contains(QStringLiteral("\n#96.13\n"))) << show(artifacts.songText);
    EXPECT_EQ(show(artifacts.chartText),
              show(header + QStringLiteral("# нот: 17 (совпадает по построению)\n\n"
                                           "- - - - - - - - - - - - - - - -\n- ")));

    // A syllable is written trimmed, in the notes' time order.
    project.notes = {note(62, 480, 480, QStringLiteral("ne")), note(60, 0, 480, QStringLiteral(" a\u2028"))};
    artifacts = project.buildArtifacts();
    EXPECT_TRUE(artifacts.chartText.endsWith(QStringLiteral("\n\na ne "))) << show(artifacts.chartText);
    const ParsedSong midi = MidiParser::parse(artifacts.midiBytes);
    ASSERT_EQ(midi.notes.size(), 2);
    EXPECT_EQ(midi.notes[0].midi, 60);
    EXPECT_EQ(midi.trackName, QStringLiteral("Vocal"));
}

// A line break in the artist or title (pasted, or in a hand-edited project.json) would end the
// header early: the phone would then take the rest of it, tempo and offset included, as lyrics.
TEST(DeskArtifacts, aLineBreakInTheArtistOrTitleNeverEndsTheHeader) {
    const struct {
        const char* what;
        QString lineBreak;
    } cases[] = {
        {"LF", QStringLiteral("\n")},     {"CR LF", QStringLiteral("\r\n")},
        {"CR", QStringLiteral("\r")},     {"VT", QStringLiteral("\v")},
        {"FF", QStringLiteral("\f")},     {"NEL", QStringLiteral("\u0085")},
        {"LS", QStringLiteral("\u2028")}, {"PS", QStringLiteral("\u2029")},
        {"RS", QStringLiteral("\u001E")}, {"several", QStringLiteral("\n\n\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each kind of break, including several in a row, becomes a single space inside the
        // artist, and is dropped at the end of the title, as the expected SongMeta shows.
        const DeskProject project{.artist = QStringLiteral("Артист") + c.lineBreak + QStringLiteral("Вторая"),
                                  .title = QStringLiteral("Звёзды") + c.lineBreak,
                                  .bpm = 96.5,
                                  .offsetMs = 250,
                                  .lyrics = QStringLiteral("Звёзды светят\nночью"),
                                  .notes = {note(67, 0, 480, QStringLiteral("Звёз"))}};
        const DeskArtifacts artifacts = project.buildArtifacts();
        EXPECT_EQ(
            SongMeta::parse(artifacts.songText),
            (SongMeta{QStringLiteral("Артист Вторая"), QStringLiteral("Звёзды"), 96.5, 250, project.lyrics}));
        // The trial reads the same header, so the offset of 250 ms arrives as 0.25 s and the tempo
        // as 96.5 only when the header lines stayed in their places.
        const DeskTrial trial = DeskTrial::fromProject(project, 0, 1);
        EXPECT_DOUBLE_EQ(trial.noteOffsetSec, 0.25);
        EXPECT_EQ(trial.txtBpm, 96.5);
    }
}

// Every syllable reads back from the chart on its own note, wherever a syllable beginning with
// "#" falls: the reader takes a line that begins with one for a comment.
TEST(DeskArtifacts, aSyllableBeginningWithAHashNeverOpensAChartLine) {
    const struct {
        const char* what;
        std::vector<int> hashed; // 0-based notes whose syllable begins with "#"
    } cases[] = {
        {"note 17 of 40, which a 16-token line would open", {16}},
        {"notes 17 and 18", {16, 17}},
        {"note 16, which ends a line", {15}},
        {"notes 33 and 40, the last", {32, 39}},
        {"every note but the first", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeskProject project{.bpm = 120};
        for (int i = 0; i < 40; ++i) {
            // An empty list means every note but the first is hashed. A hash on the first note is
            // refused outright, as a later test shows.
            const bool hashed =
                c.hashed.empty() ? i > 0 : std::count(c.hashed.begin(), c.hashed.end(), i) > 0;
            project.notes.append(
                note(60 + i % 12, 480 * i, 480,
                     (hashed ? QStringLiteral("#x") : QStringLiteral("s")) + QString::number(i)));
        }
        const DeskArtifacts artifacts = project.buildArtifacts();
        // The phone's reading of the built files must give back each note's own syllable, so no
        // token was lost to a line that reads as a comment.
        const ParsedSong song = DeskTrial::parseArtifacts(artifacts);
        ASSERT_EQ(song.notes.size(), 40);
        for (qsizetype i = 0; i < 40; ++i)
            EXPECT_EQ(song.notes[i].syllable, project.notes[i]->syllable) << i << "\n"
                                                                          << show(artifacts.chartText);
        // mid(3) skips the chart's two header lines and the empty line after them; every later
        // line holds tokens and must not begin with "#".
        for (const QString& line : artifacts.chartText.split(u'\n').mid(3))
            EXPECT_FALSE(line.startsWith(u'#')) << show(artifacts.chartText);
    }
}

// Forty quarter notes, from tick `firstTick` on, with the syllables с0..с39 but those given.
DeskProject fortyNotes(const QHash<int, QString>& syllables, std::int64_t firstTick = 0) {
    DeskProject project{.bpm = 120};
    for (int i = 0; i < 40; ++i)
        project.notes.append(note(60 + i % 12, firstTick + 480 * i, 480,
                                  syllables.value(i, QStringLiteral("с") + QString::number(i))));
    return project;
}

// A syllable that the phone would read back on another note stops every build of the song files,
// and so every save, trial and send, with a word that names the notes and says what to do.
TEST(DeskArtifacts, aSyllableThePhoneWouldReadOnAnotherNoteStopsTheBuildAndIsNamed) {
    const QString why = QStringLiteral(", и слоги следующих нот съедут. ");
    const QString splitOne = QStringLiteral("в слоге пробел или перенос строки — ");
    const QString splitMany = QStringLiteral("в слогах пробел или перенос строки — ");
    const QString intoParts = QStringLiteral(": телефон разделит его на части");
    const QString hashFirst = QStringLiteral("первый слог начинается с «#» — ");
    const QString asComment = QStringLiteral(": телефон примет начало чарта за комментарий");
    // Each case gives the syllables that replace the defaults and the exact refusal. One splitting
    // note uses the singular wording, several use the plural, and more than three are shown as
    // three named notes plus "и ещё N ноты". Line breaks and the record separator appear as spaces
    // in the quote, while a no-break space is kept. A leading no-break space is trimmed before the
    // hash test. With firstTick -480, note 1 ends at tick 0 and is left out, so note 2 becomes the
    // first note, at bar 1. Both kinds of fault join with "; ".
    const struct {
        const char* what;
        QHash<int, QString> syllables; // by 0-based note
        std::int64_t firstTick;
        QString message;
    } cases[] = {
        {"two words typed on note 17",
         {{16, QStringLiteral("и я")}},
         0,
         splitOne + QStringLiteral("нота 17 (такт 5) «и я»") + intoParts + why +
             QStringLiteral("Исправь этот слог.")},
        {"a pasted line break",
         {{16, QStringLiteral("ля\nля")}},
         0,
         splitOne + QStringLiteral("нота 17 (такт 5) «ля ля»") + intoParts + why +
             QStringLiteral("Исправь этот слог.")},
        {"a line separator and a no-break space",
         {{0, QStringLiteral("ля\u2028ля")}, {1, QStringLiteral("а\u00A0б")}},
         0,
         splitMany + QStringLiteral("нота 1 (такт 1) «ля ля», нота 2 (такт 1) «а\u00A0б»") +
             QStringLiteral(": телефон разделит каждый на части") + why +
             QStringLiteral("Исправь эти слоги.")},
        {"a record separator, which the writer turns into a blank",
         {{39, QStringLiteral("а\u001Eб")}},
         0,
         splitOne + QStringLiteral("нота 40 (такт 10) «а б»") + intoParts + why +
             QStringLiteral("Исправь этот слог.")},
        {"five splitting notes: three named, two counted",
         {{3, QStringLiteral("а б")},
          {4, QStringLiteral("в г")},
          {8, QStringLiteral("д е")},
          {20, QStringLiteral("ж з")},
          {30, QStringLiteral("и к")}},
         0,
         splitMany +
             QStringLiteral(
                 "нота 4 (такт 1) «а б», нота 5 (такт 2) «в г», нота 9 (такт 3) «д е» и ещё 2 ноты") +
             QStringLiteral(": телефон разделит каждый на части") + why +
             QStringLiteral("Исправь эти слоги.")},
        {"a hash on note 1",
         {{0, QStringLiteral("#x")}},
         0,
         hashFirst + QStringLiteral("нота 1 (такт 1) «#x»") + asComment + why +
             QStringLiteral("Исправь этот слог.")},
        {"a hash after a no-break space on note 1",
         {{0, QStringLiteral("\u00A0#x")}},
         0,
         hashFirst + QStringLiteral("нота 1 (такт 1) «#x»") + asComment + why +
             QStringLiteral("Исправь этот слог.")},
        {"a hash on note 2 when note 1 ends before the song begins (left out of both files)",
         {{1, QStringLiteral("#x")}},
         -480,
         hashFirst + QStringLiteral("нота 2 (такт 1) «#x»") + asComment + why +
             QStringLiteral("Исправь этот слог.")},
        {"both kinds",
         {{0, QStringLiteral("#x")}, {6, QStringLiteral("и я")}},
         0,
         hashFirst + QStringLiteral("нота 1 (такт 1) «#x»") + asComment + QStringLiteral("; ") + splitOne +
             QStringLiteral("нота 7 (такт 2) «и я»") + intoParts + why +
             QStringLiteral("Исправь эти слоги.")},
        {"a hash in mid-line, blanks at the ends, a blank syllable",
         {{1, QStringLiteral("#x")}, {2, QStringLiteral(" ля\n")}, {3, QStringLiteral(" \u2028")}},
         0,
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DeskProject project = fortyNotes(c.syllables, c.firstTick);
        const QString built = failureOf<DeskProjectError>([&] { (void)project.buildArtifacts(); });
        const QString trial =
            failureOf<DeskProjectError>([&] { (void)DeskTrial::fromProject(project, 0, 1); });
        // An empty message means the build succeeds. Then a hash in mid-line, blanks at the ends
        // and a blank syllable must read back exactly as chartTokenOf turns each sorted syllable
        // into a token.
        if (c.message.isEmpty()) {
            EXPECT_EQ(show(built), "(no failure)");
            const ParsedSong song = DeskTrial::parseArtifacts(project.buildArtifacts());
            const DeskNotes sorted = project.sortedNotes();
            ASSERT_EQ(song.notes.size(), 40);
            for (qsizetype i = 0; i < 40; ++i)
                EXPECT_EQ(song.notes[i].syllable,
                          SongRepository::chartTokenOf(sorted[i]->syllable.value_or(QString())))
                    << i;
        } else {
            EXPECT_EQ(show(built), show(c.message));
        }
        // Building a trial runs the same check, so a trial and a save fail with the same words.
        EXPECT_EQ(show(trial), show(built)) << "the trial refuses as the build does";
    }
}

// The MIDI file leaves out a note that ends by tick 0 and one of no length (a hand-edited
// project.json); the chart leaves out the same notes, so that every later note keeps its own
// syllable, and counts the notes it holds.
TEST(DeskArtifacts, theChartLeavesOutTheNotesTheMidiFileLeavesOut) {
    // At 120 bpm a quarter of 480 ticks lasts 0.5 s. The note from -960 to -480 ends before the
    // song and is left out, while the one from -240 to 240 still sounds after tick 0 and is read
    // at 0 s. The note of length 0 and the one of length -10 are left out. The three kept notes
    // start at 0, 0.5 and 1.0 s.
    const DeskProject project{
        .bpm = 120,
        .notes = {note(60, -960, 480, QStringLiteral("г")), note(62, -240, 480, QStringLiteral("а")),
                  note(64, 480, 480, QStringLiteral("б")), note(65, 720, 0, QStringLiteral("ь")),
                  note(66, 960, 480, QStringLiteral("в")), note(67, 1200, -10, QStringLiteral("ъ"))}};
    const DeskArtifacts artifacts = project.buildArtifacts();
    // The chart's count line shows only the notes written, three here, not the six the project
    // holds.
    EXPECT_TRUE(artifacts.chartText.contains(QStringLiteral("\n# нот: 3 ("))) << show(artifacts.chartText);
    const ParsedSong song = DeskTrial::parseArtifacts(artifacts);
    const struct {
        double start;
        const char* syllable;
    } expected[] = {{0, "а"}, {0.5, "б"}, {1.0, "в"}};
    ASSERT_EQ(song.notes.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(song.notes[i].start, expected[i].start) << i;
        EXPECT_EQ(show(song.notes[i].syllable.value_or(QString())), expected[i].syllable) << i;
    }
    // notesInSongFiles gives the same three notes that the files hold, so the editor can tell
    // which notes a save drops.
    EXPECT_EQ(project.notesInSongFiles().size(), 3);
}

TEST(DeskProjectSave, namesTheFolderAfterArtistAndTitleSafely) {
    const struct {
        const char* artist;
        const char* title;
        const char* expected;
    } cases[] = {
        {"  ", "", "Без названия"},
        {"AC/DC", "Back: In?", "AC_DC - Back_ In_"},
        {" Ночной хор ", " Звёзды ", "Ночной хор - Звёзды"},
        {"", "a<b>c\"d\\e|f*g\u0001h", "a_b_c_d_e_f_g_h"},
        {"", "..", "Без названия"},
        {"", ".", "Без названия"},
        {"..", "x", ".. - x"},
        {"Artist", "", "Artist - Без названия"},
    };
    for (const auto& c : cases) {
        const DeskProject project{.artist = QString::fromUtf8(c.artist), .title = QString::fromUtf8(c.title)};
        EXPECT_EQ(show(project.folderName()), c.expected) << c.artist << " / " << c.title;
    }
}

TEST(DeskProjectSave, copiesTracksIntoTheAudioFolderKeepingFilesOfOneNameApart) {
    QTemporaryDir temp;
    const QString first = temp.filePath(QStringLiteral("a/voice.mp3"));
    const QString second = temp.filePath(QStringLiteral("b/voice.mp3"));
    writeAll(first, "first voice");
    writeAll(second, "second voice");
    // A title of ".." gives the folder "Без названия", and a project with no stem saves under
    // "song".
    DeskProject project{.title = QStringLiteral("..")};
    project.tracks = {track(first, "1"), track(second, "2"), track(first, "1 again"),
                      track(temp.filePath(QStringLiteral("gone/lost.wav")), "missing"),
                      track(QStringLiteral("/x/.."), "odd")};

    const QString parent = temp.filePath(QStringLiteral("out"));
    const QString folder = parent + "/Без названия";
    EXPECT_EQ(kiv::testing::waitFor(project.saveTo(parent)), folder + "/project.json");
    EXPECT_EQ(project.fileStem, QStringLiteral("song"));
    // Two different files named voice.mp3 get voice.mp3 and "voice (2).mp3", while the same source
    // given twice shares one copy. A missing source is given a path under audio/ but no file
    // appears, as filesUnder shows. "/x/.." has no file name and becomes "track".
    const QString expected[] = {folder + "/audio/voice.mp3", folder + "/audio/voice (2).mp3",
                                folder + "/audio/voice.mp3", folder + "/audio/lost.wav",
                                folder + "/audio/track"};
    // The second round checks the state after saving again into the same folder: the tracks now
    // point at their copies, so no "voice (3)" appears and no path moves.
    for (int round = 0; round < 2; ++round) {
        for (qsizetype i = 0; i < project.tracks.size(); ++i)
            EXPECT_EQ(show(project.tracks[i]->path), show(expected[i]))
                << "round " << round << ", track " << i;
        EXPECT_EQ(readAll(folder + "/audio/voice.mp3"), "first voice");
        EXPECT_EQ(readAll(folder + "/audio/voice (2).mp3"), "second voice");
        EXPECT_EQ(filesUnder(parent), (QStringList{QStringLiteral("Без названия/audio/voice (2).mp3"),
                                                   QStringLiteral("Без названия/audio/voice.mp3"),
                                                   QStringLiteral("Без названия/project.json"),
                                                   QStringLiteral("Без названия/song.mid"),
                                                   QStringLiteral("Без названия/song.txt"),
                                                   QStringLiteral("Без названия/songchart.txt")}))
            << "round " << round;
        // Saving again into the same place: every track is its own copy now, and stays where it is.
        kiv::testing::waitFor(project.saveTo(parent));
    }
}

TEST(DeskProjectSave, aSongFolderSavedToItsOwnPlaceKeepsEveryTrackByteForByte) {
    // voice.mp3 beside the part and audio/voice.mp3: the first must not be copied over the
    // second before the second is read.
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("Хор - Песня"));
    writeAll(folder + "/song.mid", MidiWriter::build(quarters(2), 120));
    writeAll(folder + "/song.txt", "#Хор\n#Песня\n#120\n#0\n\nла ла");
    writeAll(folder + "/voice.mp3", "the voice beside the part");
    writeAll(folder + "/audio/voice.mp3", "the voice in the audio folder");
    writeAll(folder + "/audio/Voice.MP3", "a third voice, one letter case apart");
    DeskProject project = DeskProject::openFolder(folder);
    ASSERT_EQ(project.tracks.size(), 3);
    // Keyed by track name, so a later track of the same name overwrites an earlier one; that is
    // why track 0 is checked against its literal bytes below.
    QHash<QString, QByteArray> audioOf;
    for (const auto& track : project.tracks)
        audioOf.insert(track->name, readAll(track->path));

    EXPECT_EQ(kiv::testing::waitFor(project.saveTo(temp.path())), folder + "/project.json");
    QSet<QString> targets;
    for (const auto& track : project.tracks) {
        EXPECT_TRUE(track->path.startsWith(folder + "/audio/")) << show(track->path);
        // Paths are case-folded, so two targets that differ only in letter case count as one.
        // Three distinct entries mean the copies stay apart even on a file system that ignores
        // case.
        targets.insert(track->path.toCaseFolded());
    }
    EXPECT_EQ(targets.size(), 3) << "each track keeps a file of its own";
    const DeskProject reopened = DeskProject::openFolder(folder);
    ASSERT_EQ(reopened.tracks.size(), 3);
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(readAll(reopened.tracks[i]->path), readAll(project.tracks[i]->path));
    EXPECT_EQ(readAll(project.tracks[0]->path), "the voice beside the part");
    EXPECT_EQ(readAll(project.tracks[1]->path), audioOf.value(project.tracks[1]->name));
    EXPECT_EQ(readAll(project.tracks[2]->path), audioOf.value(project.tracks[2]->name));
    // The file beside the part stays where it was after its copy is made under audio/.
    EXPECT_EQ(readAll(folder + "/voice.mp3"), "the voice beside the part");
}

TEST(DeskProjectSave, refusesALinkedAudioFolderAndWritesNothing) {
    QTemporaryDir temp;
    const QString outside = temp.filePath(QStringLiteral("elsewhere"));
    writeAll(outside + "/keep.txt", "keep me");
    const QString track = temp.filePath(QStringLiteral("in/voice.mp3"));
    writeAll(track, "voice");
    const QString folder = temp.filePath(QStringLiteral("out/Без названия"));
    QDir().mkpath(folder);
    // audio inside the target folder is a symbolic link to a folder elsewhere; writing through it
    // would put the copies outside the project.
    ASSERT_TRUE(QFile::link(outside, folder + "/audio"));
    DeskProject project{.title = QString()};
    project.tracks = {std::make_shared<DeskTrack>(DeskTrack{.path = track, .name = QStringLiteral("voice")})};

    const QString message = failureOf<DeskProjectError>(
        [&] { kiv::testing::waitFor(project.saveTo(temp.filePath(QStringLiteral("out")))); });
    EXPECT_EQ(show(message),
              show(QStringLiteral("папка «%1» — ссылка на другое место, сохранять в неё нельзя")
                       .arg(QDir::toNativeSeparators(folder + "/audio"))));
    // Nothing is written through the link, the target folder holds only the link, and the track
    // still points at its source.
    EXPECT_EQ(filesUnder(outside), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("audio")});
    EXPECT_EQ(project.tracks[0]->path, track);
}

TEST(DeskProjectSave, theEventLoopKeepsTurningWhileASaveWorks) {
    // A track of 64 MB to copy, and a song-file writer that holds the save until the loop has
    // turned: a save on the calling thread would never see a turn and fail its wait.
    QTemporaryDir temp;
    const QString big = temp.filePath(QStringLiteral("in/big.wav"));
    writeAll(big, QByteArray(64 << 20, 'x'));
    DeskProject project{.title = QStringLiteral("t")};
    project.tracks = {std::make_shared<DeskTrack>(DeskTrack{.path = big, .name = QStringLiteral("big")})};
    project.notes.append(note(60, 0, 480));

    // Atomic because the writer may run on a thread other than the one whose event loop runs the
    // timer.
    std::atomic<int> turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    // An interval of 0 makes the timer fire on each turn of the event loop, so turns counts loop
    // turns.
    ticker.start(0);
    std::atomic<bool> sawTurns = false;
    const DeskFileWriter waitForTurns = [&](const QString& path, const QByteArray& bytes) {
        const int start = turns;
        // Waits up to 2000 × 5 ms = 10 s for three more turns, then writes the file with the
        // normal replacing writer either way, so a blocked loop makes the test fail rather than
        // hang.
        for (int i = 0; i < 2000 && turns < start + 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (turns >= start + 3)
            sawTurns = true;
        deskWriteFileReplacing(path, bytes);
    };
    const int before = turns;
    kiv::testing::waitFor(project.saveTo(temp.filePath(QStringLiteral("out")), waitForTurns));
    EXPECT_TRUE(sawTurns);
    EXPECT_GT(turns, before + 3);
    EXPECT_EQ(QFileInfo(project.tracks[0]->path).size(), qint64{64} << 20);
}

TEST(DeskProjectSave, theEventLoopTurnsWhileTheTracksAreCopied) {
    // With the writers the program uses: while the 64 MB copy is unfinished (its audio folder made,
    // the copy not yet there whole) the loop must see turns; a copy on the calling thread lets
    // none through until it is done.
    QTemporaryDir temp;
    constexpr qint64 kBig = qint64{64} << 20;
    const QString big = temp.filePath(QStringLiteral("in/big.wav"));
    writeAll(big, QByteArray(kBig, 'x'));
    DeskProject project{.title = QStringLiteral("t")};
    project.tracks = {std::make_shared<DeskTrack>(DeskTrack{.path = big, .name = QStringLiteral("big")})};
    const QString audio = temp.filePath(QStringLiteral("out/t/audio"));

    int turnsDuringCopy = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Counts only the turns after audio/ exists and before the copy reaches its full size; a
        // copy not yet created reads as size 0 and counts too.
        if (QFileInfo(audio).isDir() && QFileInfo(audio + "/big.wav").size() != kBig)
            ++turnsDuringCopy;
    });
    ticker.start(0);
    kiv::testing::waitFor(project.saveTo(temp.filePath(QStringLiteral("out"))));
    EXPECT_GT(turnsDuringCopy, 0);
    EXPECT_EQ(QFileInfo(project.tracks[0]->path).size(), kBig);
}

TEST(DeskProjectSave, aFailedSaveAsLeavesFolderStemAndTracksAsTheyWere) {
    QTemporaryDir temp;
    const QString old = temp.filePath(QStringLiteral("old"));
    const QString voice = old + "/voice.mp3";
    writeAll(voice, QByteArray(64 << 10, 'v'));
    const QString blockedParent = temp.filePath(QStringLiteral("a file"));
    writeAll(blockedParent, "a file where the parent folder should be");
    // Fails every write, so the track copies succeed and the first song file write throws.
    const DeskFileWriter failingWriter = [](const QString&, const QByteArray&) {
        throw DeskProjectError(QStringLiteral("диск отключён"));
    };

    const struct {
        const char* what;
        bool opened; // a project that has a folder, else a new one
        QString parent;
        bool diskFull;    // the copy of the track does not fit
        bool writesFail;  // the copy is made, the song files are not
        const char* left; // what stays on disk in the folder the save made, if any
    } cases[] = {
        {"the folder cannot be made", true, blockedParent, false, false, nullptr},
        {"the disk fills up in the track's copy", true, temp.filePath("full"), true, false, "audio"},
        {"the song files cannot be written", true, temp.filePath("nowrite"), false, true, "audio/voice.mp3"},
        {"a new project whose song files cannot be written", false, temp.filePath("new"), false, true,
         "audio/voice.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeskProject project{.title = QStringLiteral("Песня")};
        if (c.opened) {
            project.dir = old;
            project.fileStem = QStringLiteral("old");
        }
        project.tracks = {track(voice, QStringLiteral("voice")),
                          track(old + "/gone.mp3", QStringLiteral("gone"))};
        QString message;
        {
            // The limit lives in this block only, so it is lifted before the checks read files.
            std::optional<FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(4096);
            message = failureOf<UserError>([&] {
                if (c.writesFail)
                    kiv::testing::waitFor(project.saveTo(c.parent, failingWriter));
                else
                    kiv::testing::waitFor(project.saveTo(c.parent));
            });
        }
        EXPECT_NE(show(message), "(no failure)");
        // After any failure the project points at its old folder and stem, or still has none when
        // it was new, even where files were left in the folder the save made.
        EXPECT_EQ(project.dir, c.opened ? std::optional<QString>(old) : std::nullopt);
        EXPECT_EQ(project.fileStem, c.opened ? std::optional<QString>(QStringLiteral("old")) : std::nullopt);
        // Track paths still name the sources, though a copy may already sit in the new folder.
        EXPECT_EQ(show(project.tracks[0]->path), show(voice));
        EXPECT_EQ(show(project.tracks[1]->path), show(old + "/gone.mp3"));
        if (c.left) {
            EXPECT_TRUE(QFileInfo::exists(c.parent + "/Песня/" + c.left));
        }
    }
}

TEST(DeskProjectSave, nothingIsWrittenOutsideTheProjectFolder) {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("project"));
    writeAll(folder + "/project.json",
             R"({"title": "t", "stem": "../x", "notes": [{"m": 60, "t": 0, "d": 480}]})");
    DeskProject project = DeskProject::open(folder + "/project.json");
    EXPECT_EQ(project.fileStem, QStringLiteral("song"));
    EXPECT_EQ(kiv::testing::waitFor(project.saveInPlace()), folder + "/project.json");
    EXPECT_EQ(filesUnder(temp.path()),
              (QStringList{QStringLiteral("project/project.json"), QStringLiteral("project/song.mid"),
                           QStringLiteral("project/song.txt"), QStringLiteral("project/songchart.txt")}));

    // A song file that is a link to a file elsewhere is replaced, not written through.
    const QString outside = temp.filePath(QStringLiteral("outside.txt"));
    writeAll(outside, "keep me");
    QFile::remove(folder + "/song.txt");
    ASSERT_TRUE(QFile::link(outside, folder + "/song.txt"));
    kiv::testing::waitFor(project.saveInPlace());
    EXPECT_EQ(readAll(outside), "keep me");
    // The link is replaced by an ordinary file holding the new text, and the file it pointed at
    // keeps its bytes.
    EXPECT_FALSE(QFileInfo(folder + "/song.txt").isSymLink());
    EXPECT_EQ(readAll(folder + "/song.txt"), project.buildArtifacts().songText.toUtf8());

    // A project with no folder cannot be saved in place.
    DeskProject unsaved;
    EXPECT_EQ(failureOf<DeskProjectError>([&] { kiv::testing::waitFor(unsaved.saveInPlace()); }),
              QStringLiteral("проект ещё не сохранён в папку"));
}

// A song folder is written back over the files it was read from. A Song.mid beside Song.MID, or a
// song.mid beside a MIDI file named only ".mid" (read with the stem "song"), would leave the old
// notes in the folder for the next reader of the folder to take.
TEST(DeskProjectSave, aSaveInPlaceReplacesTheSongFilesTheFolderWasReadFrom) {
    struct Case {
        const char* what;
        const char* midi;  // the folder's MIDI file
        const char* stem;  // the stem its text and chart go by
        const char* saved; // the stem the project saves under
        QStringList names; // the folder's files after the saves
    };
    const Case cases[] = {
        {"Song.MID",
         "Song.MID",
         "Song",
         "Song",
         {"Backing.mp3", "Song.MID", "Song.txt", "Songchart.txt", "project.json"}},
        {".mid", ".mid", "", "song", {".mid", ".txt", "Backing.mp3", "chart.txt", "project.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        const QString stem = QString::fromUtf8(c.stem);
        const QString folder =
            makeSongFolder(temp, quarters(3), 120, QByteArray("#Хор\n#Песня\n#120\n#0\n\nла ла ла"),
                           QByteArray("ла ми до"), stem);
        // For the first case this renames Song.mid to Song.MID. For the second, the stem is empty
        // and ".mid" keeps its name.
        QFile::rename(folder + u'/' + stem + ".mid", folder + u'/' + QString::fromUtf8(c.midi));
        writeAll(folder + "/Backing.mp3", "x");
        const auto listed = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

        DeskProject project = DeskProject::openFolder(folder);
        EXPECT_EQ(project.fileStem, QString::fromUtf8(c.saved));
        // songFiles finds the MIDI file already in the folder for the stem, whatever its letter
        // case or bare name, so the save writes over it instead of adding song.mid.
        EXPECT_EQ(DeskProject::songFiles(folder, *project.fileStem).midi, QString::fromUtf8(c.midi));
        // Drops the note at tick 0, which held "ла", so the saved chart holds "ми до" and a reread
        // must give those two syllables.
        project.notes.removeIf([](const auto& n) { return n->startTick == 0; });
        kiv::testing::waitFor(project.saveInPlace());
        EXPECT_EQ(listed(), c.names);
        const DeskArtifacts written = project.buildArtifacts();
        EXPECT_EQ(readAll(folder + u'/' + QString::fromUtf8(c.midi)), written.midiBytes);
        EXPECT_EQ(readAll(folder + u'/' + stem + "chart.txt"), written.chartText.toUtf8());

        // Read again without its project.json, the folder gives the saved part and its syllables.
        QFile::remove(folder + "/project.json");
        const DeskProject reread = DeskProject::openFolder(folder);
        ASSERT_EQ(reread.notes.size(), 2);
        EXPECT_EQ(reread.sortedNotes()[0]->syllable, QStringLiteral("ми"));
        EXPECT_EQ(reread.sortedNotes()[1]->syllable, QStringLiteral("до"));

        // Saved again from its project.json, it still holds one MIDI file.
        kiv::testing::waitFor(project.saveInPlace());
        DeskProject fromJson = DeskProject::open(folder + "/project.json");
        kiv::testing::waitFor(fromJson.saveInPlace());
        EXPECT_EQ(listed(), c.names);
    }
}

// A MIDI file of several tracks, as a sequencer writes one: format 1, 480 ticks a quarter, the
// given track chunks in order.
QByteArray arrangement(const QList<QByteArray>& chunks) {
    // The header's fixed part up to the format field. The track count follows as two big-endian
    // bytes (four chunks give 0x00 0x04), then the division the comment above names.
    QByteArray file("MThd\0\0\0\x06\0\x01", 10);
    file += static_cast<char>(chunks.size() >> 8);
    file += static_cast<char>(chunks.size() & 0xFF);
    file += QByteArray("\x01\xE0", 2);
    for (const QByteArray& chunk : chunks)
        file += chunk;
    return file;
}

// The track chunk of a one-track file that MidiWriter wrote.
QByteArray trackOf(const QByteArray& file) {
    // A one-track file's header takes 14 bytes, so what follows is its single track chunk.
    return file.sliced(14);
}

// What a save that writes the part alone over a MIDI file drops: the other tracks with notes.
TEST(DeskProjectSave, namesTheOtherTracksWithNotesOfTheMidiFileItReplaces) {
    // A track of `notes` quarters named `name`; named(0, "Tempo") holds no notes and so is never
    // listed.
    const auto named = [](int notes, const char* name) {
        return trackOf(MidiWriter::build(quarters(notes), 100, QString::fromUtf8(name)));
    };
    // Two notes and no name event.
    const QByteArray unnamed("MTrk\0\0\0\x16"
                             "\x00\x90\x3C\x64\x83\x60\x80\x3C\x00"
                             "\x00\x90\x3E\x64\x83\x60\x80\x3E\x00"
                             "\x00\xFF\x2F\x00",
                             30);
    struct Case {
        const char* what;
        QByteArray midi;
        QStringList others;
    };
    // The part is the track named as a vocal ("Vocal", "Вокал"), and the other tracks with notes
    // are listed in file order. A track without a name is shown by its 1-based position, "Track
    // 3". With no vocal by name the first track with the most notes is the part: B has 5, like C,
    // and comes first. Bytes that are no MIDI file give an empty list instead of an error.
    const Case cases[] = {
        {"the part alone", MidiWriter::build(quarters(3), 120), {}},
        {"tempo, backing vocals, piano and the vocal",
         arrangement({named(0, "Tempo"), named(4, "Бэк-вокал"), named(6, "Piano"), named(3, "Вокал")}),
         {"Бэк-вокал", "Piano"}},
        {"a track without a name",
         arrangement({named(3, "Vocal"), named(2, "Bass"), unnamed}),
         {"Bass", "Track 3"}},
        {"no vocal by name: the part is the first fullest",
         arrangement({named(2, "A"), named(5, "B"), named(5, "C")}),
         {"A", "C"}},
        {"no MIDI file", QByteArray("a shopping list"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DeskProject::otherNoteTracks(c.midi), c.others);
    }
}

// A save in place can tell which of its files another window or program wrote since this window
// read or wrote them, by their bytes.
TEST(DeskProjectSave, knowsWhichFilesChangedOnDiskSinceThisWindowReadOrWroteThem) {
    struct Case {
        const char* what;
        std::function<void(const QString& folder, DeskProject& here)> meanwhile;
        QStringList changed;
    };
    // A file rewritten with the same bytes does not count, but one bit changed at the same size
    // does. A removed file is not listed, while a file that appeared (project.json written by the
    // other window) is. After this window saves again, nothing differs. The list keeps the order
    // song.mid, song.txt, songchart.txt, project.json.
    const Case cases[] = {
        {"nothing", [](const QString&, DeskProject&) {}, {}},
        {"a file written again with the same bytes",
         [](const QString& folder, DeskProject&) {
             writeAll(folder + "/song.txt", readAll(folder + "/song.txt"));
         },
         {}},
        {"a file with other bytes of the same size",
         [](const QString& folder, DeskProject&) {
             QByteArray midi = readAll(folder + "/song.mid");
             // Flips the lowest bit of the fifth byte from the end, changing the content but not
             // the size.
             midi[midi.size() - 5] = static_cast<char>(midi[midi.size() - 5] ^ 1);
             writeAll(folder + "/song.mid", midi);
         },
         {"song.mid"}},
        {"a file removed",
         [](const QString& folder, DeskProject&) { QFile::remove(folder + "/song.txt"); },
         {}},
        {"a second window saved the folder with a note less",
         [](const QString& folder, DeskProject&) {
             DeskProject other = DeskProject::openFolder(folder);
             other.notes.removeLast();
             kiv::testing::waitFor(other.saveInPlace());
         },
         {"song.mid", "songchart.txt", "project.json"}},
        {"this window saved after the second one",
         [](const QString& folder, DeskProject& here) {
             DeskProject other = DeskProject::openFolder(folder);
             other.notes.removeLast();
             kiv::testing::waitFor(other.saveInPlace());
             kiv::testing::waitFor(here.saveInPlace());
         },
         {}},
        {"opened from its project.json, then a second window saved",
         [](const QString& folder, DeskProject& here) {
             kiv::testing::waitFor(here.saveInPlace());
             here = DeskProject::open(folder + "/project.json");
             DeskProject other = DeskProject::open(folder + "/project.json");
             other.title = QStringLiteral("Другое окно");
             kiv::testing::waitFor(other.saveInPlace());
         },
         {"song.txt", "project.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        // The text as a save writes it, so that a save with the same header leaves it as it was.
        const QString folder =
            makeSongFolder(temp, quarters(3), 120, QByteArray("#Хор\n#Песня\n#120.00\n#0\n\nла ла ла"));
        // Reading the folder records the bytes of each file as read; filesChangedOnDisk compares
        // against the latest of what this project read or wrote.
        DeskProject here = DeskProject::openFolder(folder);
        c.meanwhile(folder, here);
        EXPECT_EQ(here.filesChangedOnDisk(), c.changed);
    }
    // A project with no folder has no files to compare.
    DeskProject unsaved;
    EXPECT_TRUE(unsaved.filesChangedOnDisk().isEmpty());
}

// A folder that cannot be made says why.
TEST(DeskProjectSave, aFolderThatCannotBeMadeSaysWhy) {
    QTemporaryDir temp;
    DeskProject project{.title = QStringLiteral("Песня")};
    writeAll(temp.filePath(QStringLiteral("Песня")), "a file where the project folder goes");
    EXPECT_EQ(show(failureOf<DeskProjectError>([&] { kiv::testing::waitFor(project.saveTo(temp.path())); })),
              show(QStringLiteral("не удалось создать папку «%1»: на этом месте уже есть файл")
                       .arg(QDir::toNativeSeparators(temp.filePath(QStringLiteral("Песня"))))));
}

TEST(DeskProjectSave, aSaveThatFailsPartWayLeavesEveryFileOldOrNewAndWhole) {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("project"));
    const QStringList names = {QStringLiteral("song.mid"), QStringLiteral("song.txt"),
                               QStringLiteral("songchart.txt"), QStringLiteral("project.json")};
    // The four files in the order a save writes them, which firstUnchanged indexes.
    const auto contents = [&] {
        QList<QByteArray> bytes;
        for (const QString& name : names)
            bytes.append(readAll(folder + u'/' + name));
        return bytes;
    };

    const struct {
        const char* what;
        bool seam;                // the writer fails its second file
        const char* blockingPath; // or a folder stands where a file must go
        bool diskFull;            // or project.json, the largest file, does not fit
        // The files before this index must hold new bytes after the failure, and the rest must
        // keep their old bytes.
        int firstUnchanged;
    } cases[] = {
        {"the second write fails", true, nullptr, false, 1},
        // A folder in the way is known before writing: nothing is replaced.
        {"the text file cannot be replaced", false, "song.txt", false, 0},
        {"project.json cannot be replaced", false, "project.json", false, 0},
        {"the disk fills up inside project.json", false, nullptr, true, 3},
    };
    for (const auto& c : cases) {
        QDir(folder).removeRecursively();
        DeskProject project{
            .title = QStringLiteral("old"), .dir = folder, .fileStem = QStringLiteral("song")};
        for (int i = 0; i < 40; ++i)
            project.notes.append(note(60 + i % 5, 480 * i, 480, QStringLiteral("ла")));
        QDir().mkpath(folder);
        kiv::testing::waitFor(project.saveInPlace());
        const QList<QByteArray> before = contents();

        project.title = QStringLiteral("new");
        // Cutting to three notes keeps the three song files small, so under the 1000-byte limit
        // only project.json fails.
        project.notes.resize(3);
        project.lyricsMarkup = QString(1000, u'л'); // two kilobytes of project.json alone
        int writes = 0;
        const DeskFileWriter failSecond = [&](const QString& path, const QByteArray& bytes) {
            if (++writes == 2)
                throw DeskProjectError(QStringLiteral("диск отключён"));
            deskWriteFileReplacing(path, bytes);
        };
        QString blocked;
        if (c.blockingPath) {
            blocked = folder + "/" + c.blockingPath;
            // Moves the real file aside and puts a non-empty folder in its place; both are
            // restored after the check.
            QFile::rename(blocked, blocked + ".bak");
            QDir().mkpath(blocked + "/inside");
        }
        QString message;
        {
            // The three song files of three notes are far smaller; the new project.json is not.
            std::optional<FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(1000);
            message = failureOf<DeskProjectError>([&] {
                c.seam ? kiv::testing::waitFor(project.saveInPlace(failSecond))
                       : kiv::testing::waitFor(project.saveInPlace());
            });
        }
        // The message says why, in the system's words (a size limit stands in for a full disk).
        if (c.diskFull) {
            EXPECT_EQ(show(message),
                      show(QStringLiteral("не удалось записать файл «%1»: файл больше, чем позволяет система")
                               .arg(QDir::toNativeSeparators(folder + "/project.json"))));
        } else if (c.blockingPath) {
            EXPECT_EQ(show(message), show(QStringLiteral("не удалось записать файл «%1»: на этом месте папка")
                                              .arg(QDir::toNativeSeparators(blocked))));
            QDir(blocked).removeRecursively();
            QFile::rename(blocked + ".bak", blocked);
        } else {
            EXPECT_EQ(show(message), "диск отключён");
        }

        const QList<QByteArray> after = contents();
        const DeskArtifacts artifacts = project.buildArtifacts();
        const QList<QByteArray> fresh = {artifacts.midiBytes, artifacts.songText.toUtf8(),
                                         artifacts.chartText.toUtf8(), project.toJsonBytes()};
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(after[i], i < c.firstUnchanged ? fresh[i] : before[i])
                << c.what << ": " << show(names[i]);
        // Four entries means no temporary file of a failed replacement is left beside the song
        // files.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  names.size())
            << c.what << ": no temporary file is left behind";
    }
}

// A save refused for a reason known before writing (a write-protected file, a name too long for
// the file system, a folder gone, a syllable the phone would read on another note) changes no
// file, in place or as a new folder, and says what the writer would have said. Root writes any
// file, so this runs as an unprivileged user.
TEST(DeskProjectSave, aSaveRefusedBeforeWritingChangesNoFile) {
    // The test body runs only when this call returns false.
    if (testing::rerunUnprivileged())
        return;
    // 123 two-byte letters and "a": a MIDI file's name of 251 bytes, its chart's of 256.
    const QString longStem = QString(123, u'ы') + u'a';
    // Makes a file read-only for its owner, so that a user who is not root cannot write it.
    const auto protect = [](const char* name) {
        return [name](const QString& folder, DeskProject&) {
            ASSERT_TRUE(QFile::setPermissions(folder + u'/' + QString::fromUtf8(name), QFile::ReadOwner));
        };
    };
    const auto refusedWrite = [](const QString& path, const char* reason) {
        return QStringLiteral("не удалось записать файл «%1»: %2")
            .arg(QDir::toNativeSeparators(path), QString::fromUtf8(reason));
    };
    const QString misread = QStringLiteral(
        "в слоге пробел или перенос строки — нота 2 (такт 1) «и я»: телефон разделит его на части, и слоги "
        "следующих нот съедут. Исправь этот слог.");
    // Each case: whether the save is in place, the stem, what spoils the target before saving, the
    // file the refusal names and its reason. The refusedFile "chart" stands for stem +
    // "chart.txt", and nullptr expects the syllable refusal.
    const struct {
        const char* what;
        bool inPlace;
        QString stem;
        std::function<void(const QString& folder, DeskProject&)> spoil; // folder: where the save goes
        const char* refusedFile;                                        // nullptr: the syllable's refusal
        const char* reason;
    } cases[] = {
        {"in place, project.json write-protected", true, QStringLiteral("song"), protect("project.json"),
         "project.json", "файл защищён от записи"},
        {"in place, the chart write-protected", true, QStringLiteral("song"), protect("songchart.txt"),
         "songchart.txt", "файл защищён от записи"},
        {"in place, the text write-protected", true, QStringLiteral("song"), protect("song.txt"), "song.txt",
         "файл защищён от записи"},
        {"in place, the MIDI file write-protected", true, QStringLiteral("song"), protect("song.mid"),
         "song.mid", "файл защищён от записи"},
        {"in place, a MIDI file of 251 bytes", true, longStem, {}, "chart", "слишком длинное имя"},
        {"in place, the folder gone", true, QStringLiteral("song"),
         [](const QString& folder, DeskProject&) { ASSERT_TRUE(QDir(folder).removeRecursively()); },
         "song.mid", "папка не найдена"},
        {"in place, two words on one note", true, QStringLiteral("song"),
         [](const QString&, DeskProject& project) {
             project.sortedNotes()[1]->syllable = QStringLiteral("и я");
         },
         nullptr, nullptr},
        {"as a new folder over another project's write-protected project.json", false, QStringLiteral("song"),
         [](const QString& folder, DeskProject&) {
             writeAll(folder + "/project.json", "{}");
             ASSERT_TRUE(QFile::setPermissions(folder + "/project.json", QFile::ReadOwner));
         },
         "project.json", "файл защищён от записи"},
        {"as a new folder, a stem too long for the chart's name",
         false,
         longStem,
         {},
         "chart",
         "слишком длинное имя"},
        {"as a new folder, two words on one note", false, QStringLiteral("song"),
         [](const QString&, DeskProject& project) {
             project.sortedNotes()[1]->syllable = QStringLiteral("и я");
         },
         nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir temp;
        // A song folder with its text file and a track, opened; a save in place first writes the
        // chart and project.json beside them where the names allow.
        const QString source =
            makeSongFolder(temp, quarters(6), 120, QByteArray("#Артист\n#Песня\n"), std::nullopt, c.stem);
        writeAll(source + "/minus.mp3", "audio");
        DeskProject project = DeskProject::openFolder(source);
        ASSERT_EQ(project.tracks.size(), 1);
        // With the long stem this save would itself fail on the chart's name, so for that stem the
        // source folder holds only its MIDI file, text file and track.
        if (c.stem == QStringLiteral("song"))
            kiv::testing::waitFor(project.saveInPlace());
        const QString parent = temp.filePath(QStringLiteral("out"));
        const QString folder = c.inPlace ? source : parent + QStringLiteral("/Артист - Песня");
        // Cases that spoil the new target need its folder made first, while the others make only
        // the parent, so the save would create the folder.
        if (!c.inPlace)
            QDir().mkpath(c.spoil ? folder : parent);
        // Dropping a note makes the save change files, so an unchanged snapshot shows the refusal
        // came before any write.
        project.notes.removeLast();
        if (c.spoil)
            c.spoil(folder, project);

        // The snapshot records modes as well as bytes, so a save that changed a file's mode would
        // also fail the comparison.
        const QMap<QString, QByteArray> before = contentsUnder(temp.path());
        const QString message = failureOf<DeskProjectError>([&] {
            c.inPlace ? kiv::testing::waitFor(project.saveInPlace())
                      : kiv::testing::waitFor(project.saveTo(parent));
        });
        const QString refusedPath = !c.refusedFile ? QString()
                                    : QByteArray(c.refusedFile) == "chart"
                                        ? folder + u'/' + c.stem + QStringLiteral("chart.txt")
                                        : folder + u'/' + QString::fromUtf8(c.refusedFile);
        EXPECT_EQ(show(message), show(c.refusedFile ? refusedWrite(refusedPath, c.reason) : misread));
        EXPECT_EQ(contentsUnder(temp.path()), before);
        // The project keeps its source folder and track path even when the save was aimed at a new
        // folder.
        EXPECT_EQ(project.dir, source);
        EXPECT_EQ(project.tracks[0]->path, source + "/minus.mp3");
    }
}

// Whether a save as a new folder would write over files that are not this project's.
TEST(DeskSaveTarget, countsOnlyAnotherProjectsFilesInTheFolderASaveWouldTake) {
    QTemporaryDir parent;
    DeskProject project;
    project.title = QStringLiteral("Песня");
    const QString target = parent.filePath(QStringLiteral("Песня"));
    // saveToFolder and saveToStem tell where a save to this parent would go and under which stem,
    // without writing anything.
    EXPECT_EQ(project.saveToFolder(parent.path()), target);
    EXPECT_EQ(project.saveToStem(), QStringLiteral("song"));
    EXPECT_FALSE(project.saveToReplacesFiles(parent.path())); // no folder yet
    writeAll(target + QStringLiteral("/notes.txt"), "mine");
    EXPECT_FALSE(project.saveToReplacesFiles(parent.path())); // nothing a save writes
    // Each of these names alone makes the folder count as holding another project's files,
    // including song.MID, whose letter case differs from the stem. notes.txt does not count
    // because a save never writes it.
    for (const char* name : {"song.mid", "song.MID", "song.txt", "songchart.txt", "project.json"}) {
        SCOPED_TRACE(name);
        const QString path = target + u'/' + QString::fromUtf8(name);
        writeAll(path, "other");
        EXPECT_TRUE(project.saveToReplacesFiles(parent.path()));
        // Once the target is the project's own folder, its files are this project's and the
        // question does not arise.
        project.dir = target; // the project's own folder is written back without this question
        EXPECT_FALSE(project.saveToReplacesFiles(parent.path()));
        project.dir.reset();
        QFile::remove(path);
    }
}

} // namespace
} // namespace kiv
