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

// The reason of a call on a QFile of `path` (open, seek, read, write) that failed, from
// `systemError`, the errno read right after the call with errno cleared just before it. Qt
// refuses some files by itself, with no system call that fails (a folder opened for reading, a
// seek on a device), and may leave errno set by its own warning meanwhile: when errno stayed 0, or
// `path` is something other than a file, the reason is our own, "не файл".
QString qtReadFailureReason(const QString& path, int systemError);
QString qtWriteFailureReason(const QString& path, int systemError);

// What a write does when `path` is a symbolic link.
enum class AtALink {
    // The link is replaced by the file, and what it pointed at stays as it was: a link planted in
    // a folder from elsewhere must not make a save write outside it.
    replaceIt,
    // The file the link points at (through any chain of links) gets the bytes and the link stays:
    // a file of the user's own kept as a link into another folder.
    writeThrough,
};

// Puts `bytes` at `path`: written to a new temporary file beside it (every write checked), flushed
// to disk, renamed over `path`, and the folder flushed after the rename. The rename is the moment
// the write is done: a folder that cannot be flushed after it (one the user may write but not
// read) does not make the write fail. The file keeps the permissions of the file it replaces (a
// new one gets 0666 less the umask), and a file that this user could not open for writing is
// never replaced ("файл защищён от записи"); root may write anything. Throws FileError; the
// previous file is then whole and the temporary one gone.
//
// The temporary file is ".kiv-writing-<16 hex digits>.tmp" whatever the target's name, so a
// target of any length the system allows can be written. A crash leaves it behind; the next write
// in that folder removes such leftovers once they are an hour old, when no write of another
// window can still be under way. Nothing of another name is touched.
void writeFileReplacing(const QString& path, const QByteArray& bytes, AtALink link = AtALink::replaceIt);

// The refusals that a write of `path` meets before it makes anything, as FileError with the
// write's own messages: a folder that is missing or is none ("папка не найдена"), a name longer
// than the folder's file system takes or a path longer than the system takes ("слишком длинное
// имя"), a folder standing at `path` ("на этом месте папка"), and a file this user could not open
// for writing ("файл защищён от записи"). Both writers begin with this very check, so a caller
// that puts several files in place can ask it of every one before the first is written: a
// refusal known beforehand then changes none of them. What only the write itself can meet (a
// full disk, a folder the user may not write in) is not known here.
void refuseKnownWriteFailures(const QString& path, AtALink link = AtALink::replaceIt);

// The same for a copy of the whole file `source` (read a mebibyte at a time, so that a track of
// hundreds of megabytes keeps memory flat). A link at `target` is replaced.
void copyFileReplacing(const QString& source, const QString& target);

// Whether `path` is a file (not a link, which a write replaces) that this user could not open for
// writing: its mode or owner says no. Root may write any file.
bool isWriteProtected(const QString& path);

// The whole file at `path`, read through the system's calls so that a failure can say why: throws
// FileError ("не удалось прочитать файл «…»: файл не найден").
QByteArray readFileBytes(const QString& path);

// Flushes a finished file to disk. Throws FileError.
void syncFileToDisk(const QString& path);

// The folder's flush after a rename in it, as far as the system lets: the rename has already put
// the file in place, so a folder that cannot be opened or flushed costs only the durability of
// that rename across a power cut, never the write. Never throws.
void flushFolderAfterRename(const QString& folder) noexcept;

} // namespace kiv
