/*
 * Tests how a desk project reads back the way the phone reads it, and what follows from that. Each
 * case builds MIDI bytes and chart text with buildArtifacts, feeds them to
 * DeskTrial::parseArtifacts, and compares the surviving notes, their times and syllables, or the
 * FormatException text. lostNotesNote then compares the project's note count with the read-back
 * count and names the bars of overlapping or too-short notes. Other cases check how track and file
 * names are classified, which track is taken as the voice or the backing, and what
 * DeskTrial::fromProject takes from a project.
 */
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/document/tests/deskfixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace kiv::testing;

// Reason that follows the bar list, or the bare count, in every message about lost notes that move
// syllables; a message about left-out notes alone carries the left-out text instead, and a mixed
// one has both, joined by "; ".
const QString kWhy =
    QStringLiteral(": нота наложена на ноту той же высоты или короче 20 мс, и слоги после неё съедут");

// `count` quarter notes one after another from tick 0, of rising pitches from 62: notes that the
// phone reads whole.
DeskNotes clean(int count) {
    DeskNotes notes;
    // Widened to 64 bits before the multiply so the tick can't overflow int; clean(3) gives
    // pitches 62, 63 and 64 at 0, 1 and 2 quarters, each a quarter long, all of different pitch so
    // none overlaps another.
    for (int i = 0; i < count; ++i)
        notes.append(note(62 + i, std::int64_t{i} * kTicksPerQuarter, kTicksPerQuarter));
    return notes;
}

// A 9-tick note (under 10 ms at 120 bpm) at the start of each of the given bars.
DeskNotes shortIn(std::initializer_list<int> bars) {
    DeskNotes notes;
    // Every short note has pitch 40 and lasts 9 ticks, so notes in different bars never overlap;
    // bar 1 starts at tick 0, hence bar - 1.
    for (const int bar : bars)
        notes.append(note(40, std::int64_t{bar - 1} * kTicksPerBar, 9));
    return notes;
}

// A read-back of noteCount notes, all of pitch 60, one a second and each half a second long, with
// no syllables, for cases where only the number of read-back notes matters.
ParsedSong songOf(int noteCount) {
    ParsedSong song;
    for (int i = 0; i < noteCount; ++i)
        song.notes.append(NoteEvent{.midi = 60, .start = i * 1.0, .end = i + 0.5, .syllable = std::nullopt});
    return song;
}

TEST(DeskTrialReadBack, keepsWhatThePhoneKeepsAndLaysTheChartOnTheSurvivors) {
    // At 960 ticks a second the note of 62 lasts 8 ticks, about 8.3 ms, and is dropped; the 64s
    // run from 1920 to 2880 and from 2400 to 3360, so one 64 of 2.5 to 3.0 s is kept. By start the
    // syllables run Ля, ми, до, ре, соль, so the three survivors take the first three and ми lands
    // on 64.
    const DeskProject project{
        .bpm = 120, // 960 ticks a second
        .notes = {note(64, 2400, 960, QStringLiteral("ре")), note(60, 0, 480, QStringLiteral("Ля")),
                  note(62, 480, 8, QStringLiteral("ми")), note(64, 1920, 960, QStringLiteral("до")),
                  note(67, 3840, 480, QStringLiteral("соль"))},
    };
    // The reader sees only the built MIDI bytes and chart text, never the project, so this checks
    // the whole round trip.
    const ParsedSong song = DeskTrial::parseArtifacts(project.buildArtifacts());

    // The 8-tick note is dropped; of the two overlapping notes of 64 the reader keeps one, from
    // the later onset to the first note-off. The chart's five tokens then fall on three notes.
    const struct {
        int midi;
        double start, end;
        const char* syllable;
    } expected[] = {{60, 0.0, 0.5, "Ля"}, {64, 2.5, 3.0, "ми"}, {67, 4.0, 4.5, "до"}};
    // Asserted first so the loop below never indexes past the read-back notes.
    ASSERT_EQ(song.notes.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const NoteEvent& n = song.notes[static_cast<qsizetype>(i)];
        EXPECT_EQ(n.midi, expected[i].midi) << i;
        EXPECT_NEAR(n.start, expected[i].start, 1e-9) << i;
        EXPECT_NEAR(n.end, expected[i].end, 1e-9) << i;
        EXPECT_EQ(n.syllable, QString::fromUtf8(expected[i].syllable)) << i;
    }
    EXPECT_EQ(song.bpm, 120);
    // Bars 1 and 2 come from the dropped 62 at tick 480 and the overlapping 64s; value_or turns a
    // missing warning into empty text so the failure shows both sides.
    EXPECT_EQ(show(lostNotesNote(project, song).value_or(QString())),
              show("Телефон прочитает только 3 из 5 нот (такты 1, 2)" + kWhy));

    // A part whose every note is too short reads back empty rather than failing: the callers
    // word that case themselves.
    const DeskProject tooShort{.notes = shortIn({1, 2})};
    EXPECT_TRUE(DeskTrial::parseArtifacts(tooShort.buildArtifacts()).notes.isEmpty());

    // A chart without tokens leaves the notes without syllables.
    DeskArtifacts noChart = project.buildArtifacts();
    // Only a comment line and blank lines: the chart parses but gives no token, yet all three
    // notes still come back.
    noChart.chartText = QStringLiteral("# только комментарий\n\n");
    const ParsedSong bare = DeskTrial::parseArtifacts(noChart);
    // The same three notes as with the full chart, so syllables play no part in which notes
    // survive.
    ASSERT_EQ(bare.notes.size(), std::size(expected));
    for (const NoteEvent& n : bare.notes)
        EXPECT_FALSE(n.syllable.has_value()) << n.midi;
}

// Notes that start together are read back in the editor's order, start then pitch, so each
// keeps its own syllable whichever of them ends first.
TEST(DeskTrialReadBack, notesThatStartTogetherKeepTheirOwnSyllables) {
    // The notes are stored with the 64 after the 60 on tick 0; the 64 ends at tick 240, long
    // before the 60 ends at 960, yet must still come second and carry ми.
    const std::optional<Json> json = parseJson(R"({"v":2,"artist":"A","title":"T","bpm":120.0,"offsetMs":0,
        "lyrics":"","lyricsMarkup":null,"speed":1.0,"transpose":0,"stem":"s",
        "uid":"0123456789abcdef0123456789abcdef","rev":1,"tracks":[],
        "notes":[{"m":60,"t":0,"d":960,"sy":"ла"},{"m":64,"t":0,"d":240,"sy":"ми"},
                 {"m":62,"t":1920,"d":480,"sy":"до"}]})");
    ASSERT_TRUE(json);
    const DeskProject project = DeskProject::fromJson(*json, std::nullopt);
    const ParsedSong song = DeskTrial::parseArtifacts(project.buildArtifacts());
    ASSERT_EQ(song.notes.size(), 3);
    const std::pair<int, const char*> expected[] = {{60, "ла"}, {64, "ми"}, {62, "до"}};
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(song.notes[i].midi, expected[i].first) << i;
        EXPECT_EQ(song.notes[i].syllable, QString::fromUtf8(expected[i].second)) << i;
    }
    // Differing pitches on one onset are no overlap, so nothing is lost.
    EXPECT_EQ(lostNotesNote(project, song), std::nullopt);
}

TEST(DeskTrialReadBack, passesTheReadersFailuresThroughUnchanged) {
    // An empty project still builds artifacts, which the reader refuses with its own no-notes
    // text; the second case's bytes begin like a RIFF WAVE header instead of MThd, with a
    // one-token chart so only the MIDI is at fault.
    const struct {
        const char* what;
        DeskArtifacts artifacts;
        const char* message;
    } cases[] = {
        {"a part without notes", DeskProject{}.buildArtifacts(), "В файле не найдено нот"},
        {"bytes that are no MIDI file",
         DeskArtifacts{.midiBytes = "RIFF0000WAVEfmt ", .chartText = QStringLiteral("ля")},
         "Не MIDI-файл (нет заголовка MThd)"},
    };
    for (const auto& c : cases) {
        // A case that doesn't throw is recorded by ADD_FAILURE and the loop goes on; an exception
        // other than FormatException escapes and fails the test.
        try {
            DeskTrial::parseArtifacts(c.artifacts);
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const FormatException& e) {
            EXPECT_EQ(show(e.message()), c.message) << c.what;
        }
    }
}

TEST(DeskTrialLostNotes, namesTheBarsOfOverlappingAndShortNotes) {
    // Takes the first list by value and appends the second, so clean() results are combined
    // without named temporaries.
    const auto join = [](DeskNotes a, const DeskNotes& b) {
        a.append(b);
        return a;
    };
    // Lost notes are added to clean ones of other pitches, so the count drops only by the added
    // notes. In the first case the second 60 starts 480 ticks into the first's 960, and one of ten
    // is lost. At 150 bpm the ticks run 1200 a second, 960 at 120, so 24 ticks are exactly 20 ms
    // and lost, while 25 ticks, about 20.8 ms, survive.
    const struct {
        const char* what;
        double bpm;
        DeskNotes notes;
        const char* expected; // followed by the reason
    } cases[] = {
        {"two overlapping notes of one pitch in bar 3", 120,
         join(clean(8), {note(60, 2 * kTicksPerBar, 960), note(60, 2 * kTicksPerBar + 480, 960)}),
         "Телефон прочитает только 9 из 10 нот (такт 3)"},
        {"one note under 10 ms in bar 2", 120, join(clean(9), shortIn({2})),
         "Телефон прочитает только 9 из 10 нот (такт 2)"},
        {"a note of exactly 20 ms is lost, one of 25 ticks at 150 bpm is not", 150,
         join(clean(2), {note(50, 0, 24), note(51, kTicksPerBar, 25)}),
         "Телефон прочитает только 3 из 4 нот (такт 1)"},
        {"a note under a long one is found after a shorter one of that pitch has ended",
         120,
         {note(60, 0, 4000), note(60, 480, 480), note(60, kTicksPerBar + 80, 400)},
         "Телефон прочитает только 2 из 3 нот (такты 1, 2)"},
        {"notes of one pitch that only touch are no overlap; two on one onset are", 120,
         join(
             {note(60, 0, 480), note(60, 480, 480), note(55, kTicksPerBar, 480), note(55, kTicksPerBar, 480)},
             shortIn({4})),
         "Телефон прочитает только 3 из 5 нот (такты 2, 4)"},
        {"five bars are all named", 120, join(clean(6), shortIn({1, 2, 3, 4, 5})),
         "Телефон прочитает только 6 из 11 нот (такты 1, 2, 3, 4, 5)"},
        {"from six bars on the first five are named", 120, join(clean(6), shortIn({1, 2, 3, 4, 5, 9})),
         "Телефон прочитает только 6 из 12 нот (такты 1, 2, 3, 4, 5…)"},
        {"seven bars", 120, join(clean(14), shortIn({1, 2, 3, 4, 5, 6, 7})),
         "Телефон прочитает только 14 из 21 нот (такты 1, 2, 3, 4, 5…)"},
        {"one lost note among two", 120, join(clean(1), shortIn({2})),
         "Телефон прочитает только 1 из 2 нот (такт 2)"},
    };
    // In the fourth case one of three notes is lost, yet bars 1 and 2 are both named: the bar-2
    // note is found under the long one after the short bar-1 note of that pitch has ended. Notes
    // that only touch are kept, two 55s on one onset lose one, and bar lists stop at five with an
    // ellipsis, so bars 1 to 5 and 9 show as 1, 2, 3, 4, 5….
    for (const auto& c : cases) {
        const DeskProject project{.bpm = c.bpm, .notes = c.notes};
        const ParsedSong readBack = DeskTrial::parseArtifacts(project.buildArtifacts());
        EXPECT_EQ(show(lostNotesNote(project, readBack).value_or(QStringLiteral("(none)"))),
                  show(QString::fromUtf8(c.expected) + kWhy))
            << c.what;
    }

    // Notes that the song files leave out (no length, or ending by tick 0) take no syllable with
    // them, so they are told apart from the ones whose loss moves the syllables after them.
    const QString leftOut =
        QStringLiteral("ноты без длины и ноты, что кончаются до начала песни, в файлы не попадают");
    // In the first case one note ends at tick -480 and one has no length, so two of five are left
    // out and the message gives only the left-out reason, with no bar list and no kWhy. In the
    // second, the note from -960 ends exactly at tick 0 and is left out, while the bar-2 short
    // note moves syllables, so both reasons appear.
    const struct {
        const char* what;
        DeskNotes notes;
        QString expected;
    } leftOutCases[] = {
        {"a note that ends before the song begins and one of no length",
         join(clean(3), {note(60, -960, 480), note(61, kTicksPerBar, 0)}),
         QStringLiteral("Телефон прочитает только 3 из 5 нот: ") + leftOut},
        {"left out beside a short note in bar 2", join(join(clean(3), shortIn({2})), {note(60, -960, 960)}),
         QStringLiteral("Телефон прочитает только 3 из 5 нот (такт 2)") + kWhy + QStringLiteral("; ") +
             leftOut},
    };
    for (const auto& c : leftOutCases) {
        const DeskProject project{.notes = c.notes};
        const ParsedSong readBack = DeskTrial::parseArtifacts(project.buildArtifacts());
        EXPECT_EQ(show(lostNotesNote(project, readBack).value_or(QStringLiteral("(none)"))), show(c.expected))
            << c.what;
    }

    // Only the count decides whether there is a warning; the bars are only its explanation.
    const DeskProject overlapping{.notes = {note(60, 0, 960), note(60, 480, 960), note(62, 1920, 480)}};
    // A read-back of three or more notes, as many as the project holds or more, gives no warning
    // even though the project's two 60s overlap.
    EXPECT_EQ(lostNotesNote(overlapping, songOf(3)), std::nullopt);
    EXPECT_EQ(lostNotesNote(overlapping, songOf(4)), std::nullopt);
    // Two read of three clean notes: the warning still comes with its reason but without a bar
    // list, as no project note is short or overlapping.
    EXPECT_EQ(show(lostNotesNote(DeskProject{.notes = clean(3)}, songOf(2)).value_or(QString())),
              show("Телефон прочитает только 2 из 3 нот" + kWhy));
}

// In every row looksLikeVoice equals voice and not backing: "No Vocals" matches voice,
// isolatedVoice and backing at once, so it doesn't look like a voice. "Inst-2" counts as backing
// and "Inst_2" does not, since to \b a hyphen ends a word and an underscore doesn't. File names
// count as names with either separator, folder names never.
TEST(DeskTrackNames, classifyByNameAndFileNameInAnyCase) {
    const struct {
        const char* name;
        const char* path;
        bool voice, isolatedVoice, backing, looksLikeVoice;
    } cases[] = {
        {"Вокал", "/s/track1.mp3", true, true, false, true},
        {"ВОКАЛ", "/s/track1.mp3", true, true, false, true},
        {"Голос", "/s/track1.mp3", true, true, false, true},
        {"Lead Vocals", "/s/track1.mp3", true, true, false, true},
        {"VOX", "/s/track1.mp3", true, true, false, true},
        {"A Capella", "/s/track1.mp3", true, true, false, true},
        {"acapella", "/s/track1.mp3", true, true, false, true},
        {"Плюс", "/s/track1.mp3", true, false, false, true},
        {"ОРИГИНАЛ", "/s/track1.mp3", true, false, false, true},
        {"Минус", "/s/track1.mp3", false, false, true, false},
        {"Инструментал", "/s/track1.mp3", false, false, true, false},
        {"Караоке", "/s/track1.mp3", false, false, true, false},
        {"KARAOKE", "/s/track1.mp3", false, false, true, false},
        {"Backing Track", "/s/track1.mp3", false, false, true, false},
        {"Accompaniment", "/s/track1.mp3", false, false, true, false},
        {"Instrumental", "/s/track1.mp3", false, false, true, false},
        {"No Vocals", "/s/track1.mp3", true, true, true, false},
        {"off-vocal", "/s/track1.mp3", true, true, true, false},
        {"Без вокала", "/s/track1.mp3", true, true, true, false},
        {"безголоса", "/s/track1.mp3", true, true, true, false},
        {"Piano inst.", "/s/track1.mp3", false, false, true, false},
        {"Inst-2", "/s/track1.mp3", false, false, true, false},
        {"instбэк", "/s/track1.mp3", false, false, true, false}, // \b knows only ASCII letters
        {"Inst_2", "/s/track1.mp3", false, false, false, false},
        {"Instrument", "/s/track1.mp3", false, false, false, false},
        {"Plus", "/s/song_instr.mp3", false, false, true, false},
        {"Piano", "/s/Vocal.WAV", true, true, false, true},
        {"Гитара", "C:\\songs\\Минус.mp3", false, false, true, false},
        {"Piano", "/vocal/minus-less/piano.mp3", false, false, false, false}, // folders are not names
        {"Дорожка", "/s/song.mp3", false, false, false, false},
    };
    for (const auto& c : cases) {
        // Only path and name are set; the other track fields keep their defaults.
        const DeskTrack t{.path = QString::fromUtf8(c.path), .name = QString::fromUtf8(c.name)};
        const std::string what = std::string(c.name) + " / " + c.path;
        EXPECT_EQ(deskNamed(t, DeskNamePattern::voice), c.voice) << what;
        EXPECT_EQ(deskNamed(t, DeskNamePattern::isolatedVoice), c.isolatedVoice) << what;
        EXPECT_EQ(deskNamed(t, DeskNamePattern::backing), c.backing) << what;
        EXPECT_EQ(deskLooksLikeVoice(t), c.looksLikeVoice) << what;
    }
}

TEST(DeskTrackNames, theVocalTrackIsTheFirstIsolatedVoiceWhoseFileExists) {
    QTemporaryDir temp;
    // Writes a small file so the track's file exists.
    const auto existing = [&](const char* file) {
        const QString path = temp.filePath(QString::fromUtf8(file));
        writeAll(path, "audio");
        return path;
    };
    // A path in the temporary folder that is never written.
    const auto gone = temp.filePath(QStringLiteral("vocal.wav"));
    // The list holds a Вокал with no file, a backing, a Плюс (a voice but not an isolated one),
    // Без вокала (passed over although deskNamed counts it an isolated voice), then the muted
    // Голос, which wins over the Vox after it.
    const auto vocal = track(existing("voice.mp3"), QStringLiteral("Голос"), 0.8, /*muted=*/true);
    const DeskTracks tracks{
        track(gone, QStringLiteral("Вокал")),
        track(existing("minus.mp3"), QStringLiteral("Минус")),
        track(existing("plus.mp3"), QStringLiteral("Плюс")),
        track(existing("track3.mp3"), QStringLiteral("Без вокала")),
        vocal,
        track(existing("vox.mp3"), QStringLiteral("Vox")),
    };
    // Compares shared pointers: the chosen track is the same object, not an equal copy.
    EXPECT_EQ(pickVocalTrack(tracks), vocal); // the very object, muted or not

    // The first four alone hold no track that qualifies; an empty list gives nullptr as well.
    EXPECT_EQ(pickVocalTrack(DeskTracks{tracks[0], tracks[1], tracks[2], tracks[3]}), nullptr);
    EXPECT_EQ(pickVocalTrack(DeskTracks{}), nullptr);
}

TEST(DeskTrialFromProject, failsWhenThePhoneWouldReadNoNote) {
    // 10 ms notes at 120 bpm: 9.6 ticks, so 9 ticks, all dropped by the reader.
    const DeskProject project{.bpm = 120, .notes = shortIn({1, 2, 3})};
    try {
        // The failure must come as a FormatException in fromProject's own wording, not as the
        // reader's empty result.
        DeskTrial::fromProject(project, 0, 1.0);
        ADD_FAILURE() << "a trial without notes was prepared";
    } catch (const FormatException& error) {
        EXPECT_EQ(
            show(error.message()),
            show(QStringLiteral("все ноты короче 20 мс, а такие телефон пропускает — сделай их длиннее")));
    }
}

TEST(DeskTrialFromProject, takesTheTitleTempoOffsetAndLyricsFromTheBuiltText) {
    struct Case {
        const char* artist;
        const char* title;
        std::optional<QString> dir;
        std::optional<QString> stem;
        const char* lyrics;
        double speed;
        const char* wantTitle;
        const char* wantId;
        double wantSpeed;
        bool wantLyrics;
    };
    // Speeds of 2.0 and 0.05 come back as 1.5 and 0.1 while requestedSpeed keeps the asked value;
    // lyrics of only spaces and line breaks count as none. The song id takes the file stem when
    // there is one and otherwise the title shown.
    const Case cases[] = {
        // A project never saved, without title and artist: the new folder's name everywhere.
        {"", "", std::nullopt, std::nullopt, "", 1.0, "Без названия", "desk:Без названия", 1.0, false},
        // The folder's own name stands in for a blank title; both separators split the path.
        {"", "", QStringLiteral("C:\\песни/Моя песня\\"), QStringLiteral("song"), "  \n ", 2.0, "Моя песня",
         "desk:song", 1.5, false},
        {"Автор", "Песня", QStringLiteral("/home/a/Папка"), QStringLiteral("track1"), "ля-ля\nля", 0.05,
         "Автор — Песня", "desk:track1", 0.1, true},
        {"", "Песня", std::nullopt, std::nullopt, "текст", 0.75, "Песня", "desk:Песня", 0.75, true},
    };
    const DeskNotes four = clean(4);
    for (const Case& c : cases) {
        DeskProject project;
        project.artist = QString::fromUtf8(c.artist);
        project.title = QString::fromUtf8(c.title);
        project.bpm = 96.5;
        project.offsetMs = -250;
        project.lyrics = QString::fromUtf8(c.lyrics);
        project.notes = four;
        project.dir = c.dir;
        project.fileStem = c.stem;
        // Transpose -3 and each case's speed go in; bpm 96.5 and an offset of -250 ms are the same
        // in every case.
        const DeskTrial trial = DeskTrial::fromProject(project, -3, c.speed);
        const std::string what = c.wantTitle;
        EXPECT_EQ(show(trial.title), c.wantTitle) << what;
        EXPECT_EQ(show(trial.songId), c.wantId) << what;
        EXPECT_DOUBLE_EQ(trial.speed, c.wantSpeed) << what;
        EXPECT_DOUBLE_EQ(trial.requestedSpeed, c.speed) << what;
        EXPECT_EQ(trial.transpose, -3) << what;
        // At 96.5 bpm a quarter lasts 60,000,000 / 96.5 ≈ 621,761.66 µs, which a whole number of
        // microseconds can't hold exactly.
        EXPECT_EQ(trial.txtBpm, std::optional<double>(96.5)) << what;
        // The MIDI keeps the tempo as whole microseconds a quarter: 96.5 bpm comes back a hair off.
        EXPECT_NEAR(trial.tempoScale, 1.0, 1e-6) << what;
        // The offset of -250 ms is turned into seconds, -0.25.
        EXPECT_DOUBLE_EQ(trial.noteOffsetSec, -0.25) << what;
        EXPECT_EQ(trial.lyrics.has_value(), c.wantLyrics) << what;
        EXPECT_EQ(trial.song.notes.size(), 4) << what;
        EXPECT_FALSE(trial.lostNotes) << what;
        // No tracks, so there is no backing and no notice about one.
        EXPECT_EQ(trial.backing, nullptr) << what;
        EXPECT_FALSE(trial.backingNote) << what;
    }
}

TEST(DeskTrialFromProject, warnsOfLostNotesAndPicksTheBacking) {
    QTemporaryDir temp;
    const QString minus = temp.filePath(QStringLiteral("minus.mp3"));
    writeAll(minus, "audio");
    DeskNotes notes = clean(3);
    // A 9-tick note at the start of bar 5, the fourth of four notes, dropped by the reader.
    notes.append(note(40, 4 * kTicksPerBar, 9));
    const DeskProject project{
        .notes = notes,
        .tracks = {track(minus, QStringLiteral("Минус")),
                   track(temp.filePath(QStringLiteral("gone.mp3")), QStringLiteral("Вокал"))}};
    // Минус has a file and Вокал's file is gone; Минус plays as the backing.
    const DeskTrial trial = DeskTrial::fromProject(project, 0, 1.0);
    EXPECT_EQ(trial.song.notes.size(), 3);
    ASSERT_TRUE(trial.lostNotes);
    EXPECT_TRUE(trial.lostNotes->startsWith(QStringLiteral("Телефон прочитает только 3 из 4 нот (такт 5)")));
    ASSERT_NE(trial.backing, nullptr);
    EXPECT_EQ(show(trial.backing->name), "Минус");
    // Two unmuted tracks make a choice, so the notice comes with the backing.
    EXPECT_TRUE(trial.backingNote);
}

TEST(DeskTrialBacking, prefersABackingNameThenAnythingButTheVoice) {
    QTemporaryDir temp;
    const auto file = [&](const char* name) {
        const QString path = temp.filePath(QString::fromUtf8(name));
        writeAll(path, "audio");
        return path;
    };
    const QString gone = temp.filePath(QStringLiteral("gone.mp3"));
    const QString choice =
        QStringLiteral("Пробный заход играет минусом одну дорожку — «%1»; другую можно выбрать в плеере");
    const QString missing = QStringLiteral("Файл дорожки не найден — пробный заход без минуса, только гид");
    struct Case {
        const char* what;
        DeskTracks tracks;
        const char* backing; // none: no backing
        std::optional<QString> notice;
    };
    // Taken together, these cases show a notice only when more than one unmuted track is in play,
    // counting tracks whose file is gone. A missing file is never played, muted tracks are neither
    // played nor counted, and when every unmuted file is missing the notice says the trial goes
    // with the guide only.
    const Case cases[] = {
        {"backing and voice",
         {track(file("vocal.mp3"), QStringLiteral("Вокал")),
          track(file("minus.mp3"), QStringLiteral("Минус"))},
         "Минус",
         choice.arg(QStringLiteral("Минус"))},
        {"the voice alone, the backing muted",
         {track(file("vocal.mp3"), QStringLiteral("Вокал")),
          track(file("minus.mp3"), QStringLiteral("Минус"), 0.8, /*muted=*/true)},
         "Вокал",
         std::nullopt},
        {"a file name that says instrumental",
         {track(file("a.mp3"), QStringLiteral("Вокал")), track(file("b.mp3"), QStringLiteral("Гитара")),
          track(file("song_instr.mp3"), QStringLiteral("Plus"))},
         "Plus",
         choice.arg(QStringLiteral("Plus"))},
        {"no backing name: the first that is not the voice",
         {track(file("v.mp3"), QStringLiteral("Голос")), track(file("g.mp3"), QStringLiteral("Гитара"))},
         "Гитара",
         choice.arg(QStringLiteral("Гитара"))},
        {"a missing file counts as a candidate",
         {track(gone, QStringLiteral("Минус")), track(file("v.mp3"), QStringLiteral("Вокал"))},
         "Вокал",
         choice.arg(QStringLiteral("Вокал"))},
        {"every file missing", {track(gone, QStringLiteral("Минус"))}, nullptr, missing},
        {"every track muted",
         {track(file("m.mp3"), QStringLiteral("Минус"), 0.8, true)},
         nullptr,
         std::nullopt},
        {"no tracks", {}, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // Notice first, backing second; the backing is null when nothing plays.
        const auto [notice, backing] = pickTrialBacking(c.tracks);
        if (c.backing) {
            ASSERT_NE(backing, nullptr) << c.what;
            EXPECT_EQ(show(backing->name), c.backing) << c.what;
        } else {
            EXPECT_EQ(backing, nullptr) << c.what;
        }
        EXPECT_EQ(notice, c.notice) << c.what;
    }
}

} // namespace
} // namespace kiv
