/*
 * Reads a syllable chart into tokens and lays them onto a parsed song's notes by index. It also
 * holds the rule, built on chartTokenOf, for whether a syllable written as a token reads back as
 * itself.
 */
#include "songchart.h"

#include "core/music/songspace.h"

namespace kiv::SongRepository {

std::optional<QStringList> parseChart(const QString& text) {
    QStringList tokens;
    const QStringList lines =
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    for (const QString& rawLine : lines) {
        const QString line = trimSongSpace(rawLine);
        // The "#" test comes after trimming, so an indented "#" line is also a comment.
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        tokens.append(splitAtSongSpace(line));
    }
    if (tokens.isEmpty())
        return std::nullopt;
    return tokens;
}

ParsedSong applyChart(const ParsedSong& song, const QStringList& tokens) {
    ParsedSong result = song;
    for (qsizetype i = 0; i < result.notes.size(); ++i) {
        NoteEvent& note = result.notes[i];
        // Every note's syllable is overwritten; past the last token it is cleared rather than
        // kept.
        note.syllable = i < tokens.size() ? std::optional<QString>(tokens[i]) : std::nullopt;
        note.cents = 0;
    }
    return result;
}

QString chartTokenOf(QStringView syllable) {
    // Line breaks first: one that is not song white space (U+001C..U+001E) becomes a blank, which
    // is, and is trimmed at the ends like the rest.
    const QString token = trimSongSpace(withoutLineBreaks(syllable));
    return token.isEmpty() ? QStringLiteral("-") : token;
}

bool splitsAsAToken(QStringView syllable) {
    // Uses the reader's own split: "a b" gives two pieces, so true, while an empty syllable
    // becomes "-", a single piece.
    return splitAtSongSpace(chartTokenOf(syllable)).size() > 1;
}

ChartTokenFault chartTokenFault(QStringView syllable, bool opensTheChart) {
    if (splitsAsAToken(syllable))
        return ChartTokenFault::splits;
    // Tested on the token rather than the raw syllable, so a leading blank before "#" does not
    // hide it.
    if (opensTheChart && chartTokenOf(syllable).startsWith(u'#'))
        return ChartTokenFault::readAsComment;
    return ChartTokenFault::none;
}

} // namespace kiv::SongRepository
