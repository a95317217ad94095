#pragma once

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

// Where a song's backing files are found. The look-ups read the settings and the song folders and
// are for the UI thread. (The backings are asked for only outside trial runs, which this program
// never starts.) The chart readers of the same namespace are core/music/songchart.h.
namespace kiv::SongRepository {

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
