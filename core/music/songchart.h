#pragma once

#include "core/music/midiparser.h"

#include <QStringList>

#include <optional>

// The reading of a song's syllable chart, as the phone reads it: one token per note in the order
// of the parsed song's notes, "-" holding the previous syllable. Pure functions, any thread.
namespace kiv::SongRepository {

// The tokens of a chart text, or nothing when it holds none. Lines are trimmed; empty lines and
// lines beginning with "#" are skipped; the rest is split at runs of white space.
std::optional<QStringList> parseChart(const QString& text);

// A copy of `song` whose note i has token i as its syllable, or no syllable past the last token
// (also when it had one), and cents 0. Tokens past the last note are ignored.
ParsedSong applyChart(const ParsedSong& song, const QStringList& tokens);

// The token a chart holds for a note's syllable: the syllable without song white space at its
// ends, each run of line breaks in it written as one blank (a break would end the chart's line),
// and "-", the held syllable, when nothing is left.
QString chartTokenOf(QStringView syllable);

// Whether `syllable`, written as one token of a chart, would be read back as more than one: the
// reader splits at song white space, so a blank or line break inside it (its ends are trimmed)
// gives the notes after it each a neighbour's syllable.
bool splitsAsAToken(QStringView syllable);

// Why a note's syllable, written into a chart, would not be read back as itself on its note.
enum class ChartTokenFault {
    none,
    splits,        // white space or a line break inside: read as two tokens or more
    readAsComment, // begins with "#" and opens the chart: its whole line is read as a comment
};

// The one rule for what a chart may hold, asked of every note before a chart is written.
// `opensTheChart`: the token is the chart's first. A later token that begins with "#" is no fault,
// as the writer keeps it off the start of a line; the first token begins the first line whatever
// it is.
ChartTokenFault chartTokenFault(QStringView syllable, bool opensTheChart);

} // namespace kiv::SongRepository
