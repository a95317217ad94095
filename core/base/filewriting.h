#pragma once

#include "core/base/usererror.h"

#include <QByteArray>
#include <QString>

// Writing the files a user owns, so that a failure never leaves a cut-off file in place of a
// whole one. Every writer of a settings file, a project file, a replay or a placed export goes
// through here. POSIX calls, unbuffered: each short write is seen at once (a buffered writer's
// last bytes reach the disk only on close, where a full disk is easily missed). Any thread.
namespace kiv {

// A failed read or write of a file, with the system's reason in Russian:
// "не удалось записать файл «/a/b.json»: нет места на диске".
class FileError : public UserError {
public:
    FileError(QString message, QString path, int systemError)
        : UserError(std::move(message)), m_path(std::move(path)), m_systemError(systemError) {}

    const QString& path() const noexcept { return m_path; }
    // The errno of the failed call (0 when the failure was not the system's).
    int systemError() const noexcept { return m_systemError; }

private:
    QString m_path;
    int m_systemError;
};

// The system's reason for a failed file operation as a Russian phrase ("нет места на диске",
// "нет прав на запись", ...), for messages that name what failed and why.
QString fileErrorReason(int systemError);
// The same for a file being read: what a write's reasons say of the folder, this says of the file
// ("файл не найден", "нет прав на чтение").
QString readErrorReason(int systemError);

// "не удалось записать файл «path»: reason" and its reading twin, thrown as FileError.
[[noreturn]] void throwWriteError(const QString& path, int systemError);
[[noreturn]] void throwReadError(const QString& path, int systemError);

// Puts `bytes` at `path`: written to a new temporary file beside it (every write checked), flushed
// to disk, renamed over `path`, and the folder flushed after the rename. A symbolic link at `path`
// is replaced by the file, never followed. The file keeps the permissions of the file it
// replaces (a new one gets 0666 less the umask). Throws FileError; the previous file is then
// whole and the temporary one gone.
void writeFileReplacing(const QString& path, const QByteArray& bytes);

// The same for a copy of the whole file `source` (read a mebibyte at a time, so that a track of
// hundreds of megabytes keeps memory flat). The temporary file is "<target>.part", so that the
// leftover of a copy cut short by a crash is replaced by the next copy to the same target.
void copyFileReplacing(const QString& source, const QString& target);

// The whole file at `path`, read through the system's calls so that a failure can say why: throws
// FileError ("не удалось прочитать файл «…»: файл не найден").
QByteArray readFileBytes(const QString& path);

// Flushes a finished file to disk, or the entry of a folder after a rename in it. Throw FileError
// (a folder's failure names the folder).
void syncFileToDisk(const QString& path);
void syncFolderToDisk(const QString& folder);

} // namespace kiv
