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

// Whether `syllable`, written as one token of a chart, would be read back as more than one: the
// reader splits at song white space, so a blank or line break inside it (its ends are trimmed)
// gives the notes after it each a neighbour's syllable.
bool splitsAsAToken(QStringView syllable);

} // namespace kiv::SongRepository
