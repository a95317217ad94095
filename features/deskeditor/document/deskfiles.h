#pragma once

#include <QByteArray>
#include <QString>

// The file work of opening and saving projects, with Russian failures that name the file.
// Synchronous, on any thread (the saves call them from the thread pool). Internal to the
// deskeditor library.
namespace kiv::deskfiles {

// The whole file. Throws DeskProjectError, saying why ("не удалось прочитать файл «…»: нет прав
// на чтение").
QByteArray readBytes(const QString& path);
// The file as UTF-8 text (a byte-order mark is dropped). Throws DeskProjectError when it cannot
// be read or is not valid UTF-8.
QString readUtf8(const QString& path);

// core/base's refuseKnownWriteFailures, failing with DeskProjectError: what a write of `path`
// would refuse before it makes anything, in the writer's own words.
void refuseUnwritable(const QString& path);

// core/base's copyFileReplacing, failing with DeskProjectError: an existing target is replaced
// whole or left as it was.
void copyReplacing(const QString& source, const QString& target);

// Creates the folder `path` with its missing parents. Throws DeskProjectError that says why
// ("не удалось создать папку «…»: нет прав на запись").
void makeFolders(const QString& path);

// Whether `path` names an existing regular file by an absolute path.
bool isLocalFile(const QString& path);
// Whether the two paths name one existing file, whatever their spelling.
bool sameFile(const QString& a, const QString& b);
// The text after the last "/" or "\".
QString fileNameOf(const QString& path);
// Whether `name` can be put after "folder/" without leaving the folder: no separator, not "."
// or "..", not blank.
bool isSafeName(const QString& name);
// `name` when it is safe, else `fallback`.
QString safeNameOr(const QString& name, const QString& fallback);

// The stem of the song files, "song" when `stem` could lead out of the folder.
QString safeStem(const QString& stem);

// The path as the user reads it in a message.
QString shown(const QString& path);

} // namespace kiv::deskfiles
