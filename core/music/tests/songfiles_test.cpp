/*
 * Tests the song text formats: the header-and-lyrics file read by SongMeta::parse, the chart of
 * syllable tokens that SongRepository reads, writes and applies, and the file names made by
 * SongImport::safeName. Several tests judge the writer's helpers by the reader itself, writing a
 * token into a chart and parsing it back. A change to either side's white-space or comment rules
 * therefore shows here. show turns a QString into a std::string for the failure messages.
 */
#include "core/music/songchart.h"
#include "core/music/songmeta.h"
#include "core/music/songnames.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

std::string show(const QString& text) {
    return text.toStdString();
}

TEST(SongMeta, readsTheHeaderByPositionAndTheLyricsAfterIt) {
    // Header lines are read by position: artist, title, tempo, then offset in milliseconds; the
    // tempo accepts a decimal comma, so 96,5 is 96.5. The lyrics after the first empty line keep
    // inner blank lines, lose the blank lines around them, and have their line ends turned into
    // \n.
    const struct {
        const char* what;
        QString text;
        SongMeta expected;
    } cases[] = {
        {"all four values, Windows line ends",
         QStringLiteral("#Артист\r\n#Песня\r\n#96,5\r\n#1500\r\n\r\nпервая\r\nвторая\r\n"),
         {QStringLiteral("Артист"), QStringLiteral("Песня"), 96.5, 1500, QStringLiteral("первая\nвторая")}},
        {"leading blanks before the #, blanks around the value",
         QStringLiteral("  #Artist \n"),
         {QStringLiteral("Artist"), std::nullopt, std::nullopt, 0, QString()}},
        {"no header at all",
         QStringLiteral("\n\nla la\n\n  \nlo\n  \n"),
         {std::nullopt, std::nullopt, std::nullopt, 0, QStringLiteral("la la\n\n  \nlo")}},
        {"an empty first line ends the header before it starts",
         QStringLiteral("\n#не заголовок\nтекст"),
         {std::nullopt, std::nullopt, std::nullopt, 0, QStringLiteral("#не заголовок\nтекст")}},
        {"a tempo of letters is none, an offset with a fraction is 0",
         QStringLiteral("#a\n#b\n#abc\n#1.5\n"),
         {QStringLiteral("a"), QStringLiteral("b"), std::nullopt, 0, QString()}},
        {"an infinite tempo is none",
         QStringLiteral("#a\n#b\n#inf\n#-20"),
         {QStringLiteral("a"), QStringLiteral("b"), std::nullopt, -20, QString()}},
        {"a tempo of 0 is a number here (the importer ignores it)",
         QStringLiteral("#a\n#b\n#0"),
         {QStringLiteral("a"), QStringLiteral("b"), 0.0, 0, QString()}},
        {"further header lines are read and ignored; the text after an empty line may start with #",
         QStringLiteral("#a\n#b\n#120.00\n#0\n#лишнее\n\n# припев\nла"),
         {QStringLiteral("a"), QStringLiteral("b"), 120.0, 0, QStringLiteral("# припев\nла")}},
        {"a byte-order mark and an ideographic space count as white space",
         QStringLiteral("\uFEFF#a\u3000\n#\u00A0b\n\n\u2028\nтекст\u205F\n"),
         {QStringLiteral("a"), QStringLiteral("b"), std::nullopt, 0, QStringLiteral("текст")}},
        {"an empty header value is present but empty",
         QStringLiteral("#\n#Песня"),
         {QString(), QStringLiteral("Песня"), std::nullopt, 0, QString()}},
    };
    // A value that fails to parse is handled per field: a bad tempo becomes none, while a bad
    // offset becomes 0; offsets may be negative.
    for (const auto& c : cases)
        EXPECT_EQ(SongMeta::parse(c.text), c.expected) << c.what;
}

TEST(SongRepository, readsChartTokensAcrossLinesAndSkipsComments) {
    const struct {
        const char* what;
        QString text;
        std::optional<QStringList> expected;
    } cases[] = {
        {"runs of spaces and tabs", QStringLiteral("  la   -\tlo  "),
         QStringList{QStringLiteral("la"), QStringLiteral("-"), QStringLiteral("lo")}},
        {"comment lines only", QStringLiteral("# one\n  # two\r\n\n"), std::nullopt},
        {"empty", QString(), std::nullopt},
        {"Windows line ends, a comment between, a no-break space",
         QStringLiteral("# head\r\nа б\r\n# mid\r\n\r\nв\u00A0г \r\n"),
         QStringList{QStringLiteral("а"), QStringLiteral("б"), QStringLiteral("в"), QStringLiteral("г")}},
        {"a # inside a line is a token", QStringLiteral("a #b"),
         QStringList{QStringLiteral("a"), QStringLiteral("#b")}},
    };
    // parseChart splits at any white space across lines and skips lines whose first non-blank
    // character is #. It gives nullopt, not an empty list, when no token is left.
    for (const auto& c : cases)
        EXPECT_EQ(SongRepository::parseChart(c.text), c.expected) << c.what;
}

// Judged by the reader itself: a syllable splits exactly when the chart read back holds more
// than one token for it as written.
TEST(SongRepository, aSyllableSplitsAsATokenExactlyWhenTheReaderWouldSplitIt) {
    const QString syllables[] = {
        QStringLiteral("ля"),           QStringLiteral(" ля\t"),      QStringLiteral("и я"),
        QStringLiteral("ля\nля"),       QStringLiteral("ля\u2028ля"), QStringLiteral("a\u00A0b"),
        QStringLiteral("a\uFEFFb"),     QStringLiteral("a\u200Bb"),   QStringLiteral("-"),
        QStringLiteral("\u3000\u3000"), QStringLiteral("a\u202Fb c"), QStringLiteral("a\u001Eb"),
        QStringLiteral("ля\u001C"),
    };
    for (const QString& syllable : syllables) {
        const QString token = SongRepository::chartTokenOf(syllable);
        // The syllable's token is placed between x and y. More than three tokens means the reader
        // broke the token apart; with exactly three, the middle one must be the token unchanged.
        const auto tokens = SongRepository::parseChart(QStringLiteral("x ") + token + QStringLiteral(" y"));
        ASSERT_TRUE(tokens) << show(syllable);
        EXPECT_EQ(SongRepository::splitsAsAToken(syllable), tokens->size() > 3) << show(syllable);
        if (tokens->size() == 3) {
            EXPECT_EQ((*tokens)[1], token) << show(syllable);
        }
    }
}

// Judged by the reader: a syllable has no fault exactly when a chart holding its token, first or
// in mid-line after another, reads back with every token on its own place.
TEST(SongRepository, aChartTokenIsFaultyExactlyWhenTheReaderWouldMisplaceIt) {
    using Fault = SongRepository::ChartTokenFault;
    // A token starting with #, even after a leading no-break space, is read as a comment only at
    // the start of a line. White space or a separator control inside the syllable splits it in
    // either position, while white space around it is trimmed away.
    const struct {
        QString syllable;
        Fault first, later;
    } cases[] = {
        {QStringLiteral("ля"), Fault::none, Fault::none},
        {QStringLiteral("#x"), Fault::readAsComment, Fault::none},
        {QStringLiteral("#"), Fault::readAsComment, Fault::none},
        {QStringLiteral("\u00A0#x"), Fault::readAsComment, Fault::none},
        {QStringLiteral("x#"), Fault::none, Fault::none},
        {QStringLiteral("и я"), Fault::splits, Fault::splits},
        {QStringLiteral("#и я"), Fault::splits, Fault::splits},
        {QStringLiteral("ля\nля"), Fault::splits, Fault::splits},
        {QStringLiteral("ля\u001E#x"), Fault::splits, Fault::splits},
        {QStringLiteral(" ля\n"), Fault::none, Fault::none},
        {QStringLiteral("\u001C"), Fault::none, Fault::none},
        {QString(), Fault::none, Fault::none},
    };
    for (const auto& c : cases) {
        const QString token = SongRepository::chartTokenOf(c.syllable);
        for (const bool first : {true, false}) {
            const QStringList written =
                first ? QStringList{token, QStringLiteral("y")} : QStringList{QStringLiteral("x"), token};
            // The chart opens with a comment line and an empty line and ends in a space, so the
            // token is read after them with white space on both sides.
            const auto read = SongRepository::parseChart(QStringLiteral("# нот: 2\n\n") + written.join(u' ') +
                                                         QStringLiteral(" "));
            const Fault fault = SongRepository::chartTokenFault(c.syllable, first);
            EXPECT_EQ(fault, first ? c.first : c.later) << show(c.syllable) << " first " << first;
            // The fault must be none exactly when the chart reads back as the very list that was
            // written.
            EXPECT_EQ(fault == Fault::none, read == std::optional(written))
                << show(c.syllable) << " first " << first;
        }
    }
    // A blank syllable becomes "-", and surrounding white space, line ends included, is trimmed.
    EXPECT_EQ(SongRepository::chartTokenOf(QStringLiteral(" \t\u2028")), QStringLiteral("-"));
    EXPECT_EQ(SongRepository::chartTokenOf(QStringLiteral(" ля\r\n")), QStringLiteral("ля"));
}

TEST(SongRepository, applyingAChartGivesTokenIToNoteIAndClearsTheRest) {
    ParsedSong song;
    song.trackName = QStringLiteral("Vocal");
    song.bpm = 96;
    song.minMidi = 60;
    song.maxMidi = 64;
    song.duration = 3;
    for (int i = 0; i < 3; ++i)
        song.notes.append(NoteEvent{.midi = 60 + 2 * i,
                                    .start = double(i),
                                    .end = i + 1.0,
                                    .vibrato = i == 1,
                                    .syllable = QStringLiteral("old"),
                                    .cents = 15});

    // Two tokens go to three notes, token i to note i. The third note's syllable becomes nullopt,
    // and every note's cents reset to 0. Pitch, times, vibrato and the song's header fields are
    // kept.
    const ParsedSong two = SongRepository::applyChart(song, {QStringLiteral("ла"), QStringLiteral("-")});
    ASSERT_EQ(two.notes.size(), 3);
    EXPECT_EQ(two.notes[0].syllable, QStringLiteral("ла"));
    EXPECT_EQ(two.notes[1].syllable, QStringLiteral("-"));
    EXPECT_EQ(two.notes[2].syllable, std::nullopt) << "a note past the last token loses its syllable";
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(two.notes[i].midi, song.notes[i].midi);
        EXPECT_EQ(two.notes[i].start, song.notes[i].start);
        EXPECT_EQ(two.notes[i].end, song.notes[i].end);
        EXPECT_EQ(two.notes[i].vibrato, song.notes[i].vibrato);
        EXPECT_EQ(two.notes[i].cents, 0);
    }
    EXPECT_EQ(two.trackName, song.trackName);
    EXPECT_EQ(two.bpm, song.bpm);
    EXPECT_EQ(two.minMidi, song.minMidi);
    EXPECT_EQ(two.maxMidi, song.maxMidi);
    EXPECT_EQ(two.duration, song.duration);

    const QStringList many = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                              QStringLiteral("d")};
    // Tokens beyond the last note are dropped, and the note count stays 3.
    EXPECT_EQ(SongRepository::applyChart(song, many).notes.size(), 3) << "extra tokens are ignored";
}

TEST(SongImport, safeNameMakesNamesEveryFileSystemTakes) {
    // Names are cut to 80 UTF-16 units. title76 is the stem that is left when the four-unit
    // extension .mp3 is kept.
    const QString title76 = QString(76, u'x');
    // Refused characters and controls become _, white space folds to one space and is trimmed, and
    // a name left empty or made only of dots becomes Песня. A short extension survives the cut: 81
    // + 4 = 85 units become 76 + 4. A long extension is cut with the rest: 75 + 9 = 84 becomes 80.
    // A surrogate pair that the cut would split is dropped whole: 79 + 4 units give 79.
    const struct {
        const char* what;
        QString text;
        QString expected;
    } cases[] = {
        {"refused characters", QStringLiteral("a:b"), QStringLiteral("a_b")},
        {"all of them and controls", QStringLiteral("<>:\"/\\|?*\u0001\u007F."),
         QStringLiteral("___________")},
        {"white space folded and trimmed", QStringLiteral("  Звёзды \u00A0\u3000 ночью  "),
         QStringLiteral("Звёзды ночью")},
        {"a tab is a control character", QStringLiteral("a\tb"), QStringLiteral("a_b")},
        {"three dots", QStringLiteral("..."), QStringLiteral("Песня")},
        {"empty", QString(), QStringLiteral("Песня")},
        {"leading and trailing dots and spaces", QStringLiteral(". .name. ."), QStringLiteral("name")},
        {"85 characters keep a short extension", QString(81, u'x') + QStringLiteral(".mp3"),
         title76 + QStringLiteral(".mp3")},
        {"a long extension is cut with the rest", QString(75, u'y') + QStringLiteral(".abcdefgh"),
         QString(75, u'y') + QStringLiteral(".abcd")},
        {"a blank where the cut falls goes before the kept extension",
         QString(75, u'z') + QStringLiteral(" abcdefghij.ogg"), QString(75, u'z') + QStringLiteral(".ogg")},
        {"a cut never splits a character outside the BMP",
         QString(79, u'a') + QStringLiteral("\U0001F3B5\U0001F3B5"), QString(79, u'a')},
        {"exactly 80 stays", QString(80, u'q'), QString(80, u'q')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SongImport::safeName(c.text), c.expected)
            << c.what << ": " << show(SongImport::safeName(c.text));
}

} // namespace
} // namespace kiv
