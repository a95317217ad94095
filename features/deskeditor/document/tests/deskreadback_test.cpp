// From outside: song folders made here as a user or another program would make them, opened,
// edited and saved through the document, and the written files read back with the phone's own
// readers. Every save either gives each note the phone keeps its own syllable, or is refused and
// leaves every byte of the folder as it was.
#include "core/music/midiparser.h"
#include "core/music/midiwriter.h"
#include "core/music/songchart.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/tests/deskfixtures.h"
#include "testsupport/wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// A syllable and what the phone must read back for it on its own note.
struct Sung {
    QString syllable;
    QString readBack;
};

// Tokens a song folder's chart may hold, as another program writes them: the phone reads each
// as itself, "#x" too in mid-line.
const Sung kChartTokens[] = {
    {QStringLiteral("ля"), QStringLiteral("ля")},   {QStringLiteral("#x"), QStringLiteral("#x")},
    {QStringLiteral("-"), QStringLiteral("-")},     {QStringLiteral("#"), QStringLiteral("#")},
    {QStringLiteral("ми#"), QStringLiteral("ми#")}, {QStringLiteral("до"), QStringLiteral("до")},
};

// What a user types or pastes into one syllable, or a hand-edited project.json holds.
const Sung kTyped[] = {
    {QStringLiteral("и я"), QString()}, // no one note can read this back: refused
    {QStringLiteral("ля\nля"), QString()},
    {QStringLiteral("ля\u2028ля"), QString()},
    {QStringLiteral("а\u00A0б"), QString()},
    {QStringLiteral(" соль "), QStringLiteral("соль")},
    {QStringLiteral("ре\r\n"), QStringLiteral("ре")},
    {QStringLiteral("\u3000"), QStringLiteral("-")},
    {QString(), QStringLiteral("-")},
    {QStringLiteral("#x"), QStringLiteral("#x")},
    {QStringLiteral("\u00A0#у"), QStringLiteral("#у")},
};

// The song files of `folder` read as the phone reads them: the MIDI file's notes with the chart's
// tokens laid on them.
ParsedSong readBackFrom(const QString& folder, const QString& stem) {
    const ParsedSong midi = MidiParser::parse(readAll(folder + u'/' + stem + ".mid"));
    const std::optional<QStringList> tokens =
        SongRepository::parseChart(QString::fromUtf8(readAll(folder + u'/' + stem + "chart.txt")));
    return tokens ? SongRepository::applyChart(midi, *tokens) : midi;
}

// One song folder: notes of distinct pitches a quarter apart (the phone keeps each), a chart of
// tokens from kChartTokens laid out 7 to a line, never opening a line with "#", and a text file.
struct MadeFolder {
    QString folder;
    std::vector<QString> expected; // what each note must read back, in time order
};

MadeFolder makeReadBackFolder(const QString& folder, QRandomGenerator& random) {
    const int count = 18 + static_cast<int>(random.bounded(25));
    std::vector<MidiNote> notes;
    MadeFolder made{folder, {}};
    QString chart = QStringLiteral("# chart of another program\n");
    for (int i = 0; i < count; ++i) {
        notes.push_back({48 + i % 24, 480 * i, 480 * i + 360});
        Sung token = kChartTokens[random.bounded(int(std::size(kChartTokens)))];
        if (i % 7 == 0 && token.syllable.startsWith(u'#'))
            token = kChartTokens[0];
        made.expected.push_back(token.readBack);
        chart += token.syllable + (i % 7 == 6 ? QStringLiteral("\n") : QStringLiteral("  "));
    }
    writeAll(folder + "/song.mid", MidiWriter::build(notes, 100));
    writeAll(folder + "/song.txt", "#Артист\n#Песня\n#100\n#0\n\nтекст");
    writeAll(folder + "/songchart.txt", chart.toUtf8());
    return made;
}

// The notes of `project` in time order with what each must read back, from `expected` by note.
struct Expectation {
    std::shared_ptr<DeskNote> note;
    QString readBack;
};

// Saves in place; either every kept note reads back its own syllable from the files written, or
// the save is refused and no byte under `folder` changed. Answers whether it was saved.
bool saveAndJudge(DeskProject& project, const std::vector<Expectation>& expected, const std::string& what) {
    const QString folder = *project.dir;
    const QMap<QString, QByteArray> before = contentsUnder(folder);
    try {
        kiv::testing::waitFor(project.saveInPlace());
    } catch (const DeskProjectError& refusal) {
        EXPECT_EQ(contentsUnder(folder), before) << what << ": " << show(refusal.message());
        return false;
    }
    const ParsedSong song = readBackFrom(folder, *project.fileStem);
    // The phone keeps what ends after the song's start; every note here is longer than 20 ms.
    std::vector<QString> kept;
    for (const Expectation& e : expected)
        if (e.note->startTick + e.note->durationTicks > 0)
            kept.push_back(e.readBack);
    EXPECT_EQ(song.notes.size(), qsizetype(kept.size())) << what;
    for (qsizetype i = 0; i < std::min(song.notes.size(), qsizetype(kept.size())); ++i)
        EXPECT_EQ(show(song.notes[i].syllable.value_or(QStringLiteral("(none)"))), show(kept[std::size_t(i)]))
            << what << ", note " << i + 1;
    return true;
}

TEST(DeskReadBack, everyNoteThePhoneKeepsReadsItsOwnSyllableOrTheSaveChangesNothing) {
    QRandomGenerator random(52);
    int saved = 0, refused = 0;
    for (int round = 0; round < 24; ++round) {
        QTemporaryDir temp;
        const MadeFolder made = makeReadBackFolder(temp.filePath(QStringLiteral("песня")), random);
        DeskProject project = DeskProject::openFolder(made.folder);
        std::vector<Expectation> expected;
        const DeskNotes sorted = project.sortedNotes();
        ASSERT_EQ(sorted.size(), qsizetype(made.expected.size()));
        for (qsizetype i = 0; i < sorted.size(); ++i)
            expected.push_back({sorted[i], made.expected[std::size_t(i)]});

        // The edits of a user: note 1 deleted, now and then a note moved from the front to the
        // end, and a syllable typed or pasted onto a note.
        const auto remove = [&](qsizetype at) {
            project.notes.removeOne(expected[std::size_t(at)].note);
            expected.erase(expected.begin() + at);
        };
        remove(0);
        if (round % 3 == 1) {
            expected.front().note->startTick = expected.back().note->startTick + 480;
            std::rotate(expected.begin(), expected.begin() + 1, expected.end());
        }
        if (round % 2 == 0) {
            const Sung typed = kTyped[random.bounded(int(std::size(kTyped)))];
            Expectation& target = expected[random.bounded(int(expected.size()))];
            target.note->syllable = typed.syllable;
            target.readBack = typed.readBack;
        }
        const std::string what = "round " + std::to_string(round);
        saveAndJudge(project, expected, what) ? ++saved : ++refused;

        // Then project.json edited by hand: a syllable on the first note, and a note that ends
        // before the song begins.
        if (!QFileInfo::exists(made.folder + "/project.json"))
            continue;
        QJsonObject json = QJsonDocument::fromJson(readAll(made.folder + "/project.json")).object();
        QJsonArray notes = json.value(QStringLiteral("notes")).toArray();
        const Sung typed = kTyped[random.bounded(int(std::size(kTyped)))];
        QJsonObject early{{QStringLiteral("m"), 60},
                          {QStringLiteral("t"), -960},
                          {QStringLiteral("d"), 480},
                          {QStringLiteral("sy"), QStringLiteral("ранняя")}};
        notes.append(early);
        json.insert(QStringLiteral("notes"), notes);
        writeAll(made.folder + "/project.json", QJsonDocument(json).toJson());
        DeskProject edited = DeskProject::openFolder(made.folder);
        std::vector<Expectation> editedExpected;
        const DeskNotes editedSorted = edited.sortedNotes();
        for (qsizetype i = 0; i < editedSorted.size(); ++i)
            editedExpected.push_back(
                {editedSorted[i], i == 0 ? QStringLiteral("ранняя") : expected[std::size_t(i - 1)].readBack});
        editedSorted[1]->syllable = typed.syllable;
        editedExpected[1].readBack = typed.readBack;
        saveAndJudge(edited, editedExpected, what + ", project.json edited") ? ++saved : ++refused;
    }
    // Both outcomes were met, so neither road went untried.
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace kiv
