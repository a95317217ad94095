#pragma once

#include "core/music/midiparser.h"

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

// The practice side's reading of a song's syllable chart, as the phone reads it: one token per
// note in the order of the parsed song's notes, "-" holding the previous syllable; and where a
// song's backing files are found. The chart functions are pure, any thread; the backing look-ups
// read the settings and the song folders and are for the UI thread. (The backings are asked for
// only outside trial runs, which this program never starts.)
namespace kiv::SongRepository {

// The tokens of a chart text, or nothing when it holds none. Lines are trimmed; empty lines and
// lines beginning with "#" are skipped; the rest is split at runs of white space.
std::optional<QStringList> parseChart(const QString& text);

// A copy of `song` whose note i has token i as its syllable, or no syllable past the last token
// (also when it had one), and cents 0. Tokens past the last note are ignored.
ParsedSong applyChart(const ParsedSong& song, const QStringList& tokens);

// The folder of numbered songs' backing files: the "backingsFolder" setting.
QString backingsFolderPath();

// The folder that the song list found this song in, if any. Nothing in this program fills that
// list, so every song is looked up by its number.
std::optional<QString> folderOf(const QString& songId);

// The song id itself when it is a numbered stem ("song" and one or more digits, in any letter
// case), else nothing.
std::optional<QString> backingBase(const QString& songId);

// The song's backing files, sorted by their names in lower case. A song with a folder of its
// own gets every audio file (mp3, wav, m4a, aac, ogg, flac) directly in it; a numbered song gets
// the ".mp3" files of the backings folder whose name is its stem, then nothing or a character
// that is no digit (song12.mp3 and "song12 minus.mp3" belong to song12, song123.mp3 does not);
// any other song, a missing folder or any failure gives an empty list. The folders are listed
// on a pool thread.
QCoro::Task<QStringList> findBackings(QString songId);

// The file work of `findBackings` once the song's folder and base are known; any thread.
QStringList listBackings(const std::optional<QString>& folder, const std::optional<QString>& base,
                         const QString& backingsFolder);

} // namespace kiv::SongRepository
