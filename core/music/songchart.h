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

} // namespace kiv::SongRepository
