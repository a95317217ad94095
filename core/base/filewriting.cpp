#include "filewriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kiv {

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 20;

// The writer's temporary files: ".kiv-writing-" + 16 hexadecimal digits + ".tmp", 33 bytes
// whatever the target's name. Hidden where a dot hides a file, and of a form no user's file has.
constexpr char kTemporaryPrefix[] = ".kiv-writing-";
constexpr char kTemporarySuffix[] = ".tmp";
constexpr std::size_t kTemporaryHexDigits = 16;
// A leftover is stale when it has not been written to for an hour: a write of another window in
// the same folder takes seconds at most, and each of its writes touches its file.
constexpr std::time_t kStaleTemporarySec = 3600;
// The links followed from a settings file to the file it names, as the system's own limit on a
// path's links (ELOOP past 40).
constexpr int kMaxLinksFollowed = 40;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The permission bits a replacement takes: those of the regular file it replaces, else none to
// set (the new file's 0666 less the umask).
int keptMode(const QString& target) {
    struct stat info {};
    if (::lstat(native(target).constData(), &info) == 0 && S_ISREG(info.st_mode))
        return static_cast<int>(info.st_mode & 07777);
    return -1;
}

// A file open for reading, closed when this goes; reads retried when a signal cuts them short.
// Failures throw FileError naming the file.
class ReadableFile {
public:
    explicit ReadableFile(const QString& path) : m_path(path) {
        do {
            m_fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0)
            throwReadError(path, errno);
    }
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile() { ::close(m_fd); }

    // Up to `size` bytes into `into`; 0 at the end of the file.
    qint64 read(char* into, qint64 size) const {
        for (;;) {
            const ssize_t got = ::read(m_fd, into, static_cast<size_t>(size));
            if (got >= 0)
                return got;
            if (errno != EINTR)
                throwReadError(m_path, errno);
        }
    }

    // The size of a regular file, else nothing.
    std::optional<qint64> size() const {
        struct stat info {};
        if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
            return qint64(info.st_size);
        return std::nullopt;
    }

private:
    QString m_path;
    int m_fd = -1;
};

int openNew(const QString& path) {
    int fd;
    do {
        fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Exactly the form the writer gives its temporary files, so that no file of another name is
// ever taken for a leftover.
bool isWritersTemporaryName(const char* name) {
    const std::size_t prefix = sizeof(kTemporaryPrefix) - 1;
    const std::size_t suffix = sizeof(kTemporarySuffix) - 1;
    if (std::strlen(name) != prefix + kTemporaryHexDigits + suffix ||
        std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strcmp(name + prefix + kTemporaryHexDigits, kTemporarySuffix) != 0)
        return false;
    for (std::size_t i = 0; i < kTemporaryHexDigits; ++i)
        if (!isHexDigit(name[prefix + i]))
            return false;
    return true;
}

// Removes the writer's temporary files that a crash left in `folder`, once they are stale. Plain
// files only (a link or a folder of that name stays), and nothing is reported: a folder that
// cannot be listed (write-only, say) keeps its leftovers, and the write goes on.
void removeStaleTemporaries(const QString& folder) {
    DIR* listing = ::opendir(native(folder).constData());
    if (!listing)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!isWritersTemporaryName(entry->d_name))
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || now - info.st_mtime < kStaleTemporarySec)
            continue;
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// A new temporary file in `folder`, created exclusively under a name of its own, so that two
// writers in one folder never share one; its open descriptor goes to `fd`. Failures name `target`.
QString createTemporaryBeside(const QString& folder, const QString& target, int& fd) {
    removeStaleTemporaries(folder);
    for (int attempt = 0;; ++attempt) {
        const QString name = QLatin1String(kTemporaryPrefix) +
                             QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(),
                                                      int(kTemporaryHexDigits), 16, QChar(u'0')) +
                             QLatin1String(kTemporarySuffix);
        const QString path = QDir(folder).filePath(name);
        fd = openNew(path);
        if (fd >= 0)
            return path;
        if (errno != EEXIST || attempt == 8)
            throwWriteError(target, errno);
    }
}

// The folder `path` is in, as the system finds it, with a trailing separator: every link on the
// way resolved and each ".." taken from the folder it really follows. Read by its letters, a ".."
// after a linked folder would name the parent of the link instead of the parent of the folder it
// links to. A folder that is not there fails as the write in it would, naming `shownPath`.
QString physicalFolderOf(const QString& path, const QString& shownPath) {
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
    const QString folder = absolute.left(std::max<qsizetype>(absolute.lastIndexOf(u'/'), 1));
    char resolved[PATH_MAX];
    if (!::realpath(native(folder).constData(), resolved))
        throwWriteError(shownPath, errno);
    QString physical = QFile::decodeName(resolved);
    if (!physical.endsWith(u'/'))
        physical += u'/';
    return physical;
}

// The file a chain of links at `path` ends in (`path` itself when it is no link), found as the
// system follows the chain; the end need not exist yet, its folder must. A chain longer than the
// system follows fails as the system would (ELOOP).
QString finalTargetOf(const QString& path) {
    QString at = path;
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(native(at).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return followed == 0 ? at : physicalFolderOf(at, path) + at.mid(at.lastIndexOf(u'/') + 1);
        if (followed == kMaxLinksFollowed)
            throwWriteError(path, ELOOP);
        QByteArray link(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(native(at).constData(), link.data(), std::size_t(link.size()));
        if (size < 0)
            throwWriteError(path, errno);
        link.truncate(size);
        // A relative link is read from the folder the link is in.
        const QString text = QFile::decodeName(link);
        at = QDir::isAbsolutePath(text) ? text : physicalFolderOf(at, path) + text;
    }
}

// The write of `target` fails before anything is made when what it would meet later is known
// now (see refuseKnownWriteFailures). Errors name `shownPath`.
void refuseKnownFailures(const QString& target, const QString& shownPath) {
    const QFileInfo info(target);
    const QByteArray folder = native(info.absolutePath());
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0)
        throwWriteError(shownPath, errno);
    if (!S_ISDIR(status.st_mode))
        throwWriteError(shownPath, ENOTDIR);
    // Whether the name fits the folder's file system and the path a path is the system's own
    // lookup's answer: a file system may count its limit in other units than bytes (NTFS counts
    // UTF-16 letters), so no figure is taken for it. A folder in the way stops the rename, which
    // cannot put a file over one.
    if (::lstat(native(info.absoluteFilePath()).constData(), &status) != 0) {
        if (errno == ENAMETOOLONG)
            throwWriteError(shownPath, ENAMETOOLONG);
    } else if (S_ISDIR(status.st_mode)) {
        throwWriteError(shownPath, EISDIR);
    }
    // The temporary file beside the target must fit a path too (PATH_MAX counts the null).
    constexpr qsizetype temporaryName =
        sizeof(kTemporaryPrefix) - 1 + kTemporaryHexDigits + sizeof(kTemporarySuffix) - 1;
    if (folder.size() + 1 + temporaryName >= PATH_MAX)
        throwWriteError(shownPath, ENAMETOOLONG);
    if (isWriteProtected(target))
        throw FileError(
            QStringLiteral("не удалось записать файл «%1»: файл защищён от записи").arg(shown(shownPath)),
            shownPath, EACCES);
}

// A new file beside `target` that will replace it. Closes the descriptor on every path out of a
// writer, and removes the file unless the rename took it.
class Replacement {
public:
    // Takes the open descriptor `fd` of the new file `path`.
    Replacement(QString path, int fd, const QString& target) : m_path(std::move(path)), m_fd(fd) {
        if (const int mode = keptMode(target); mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
            const int error = errno;
            discard();
            throwWriteError(target, error);
        }
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { discard(); }

    void write(const char* data, qint64 size, const QString& target) {
        while (size > 0) {
            const ssize_t wrote = ::write(m_fd, data, static_cast<size_t>(size));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                throwWriteError(target, wrote < 0 ? errno : ENOSPC);
            data += wrote;
            size -= wrote;
        }
    }

    // Flushes, closes and renames over `target`, then flushes the folder's entry. Errors name
    // `shownPath`. Once the rename is done the write is, whatever the folder's flush says.
    void commit(const QString& target, const QString& shownPath) {
        if (::fsync(m_fd) != 0)
            throwWriteError(shownPath, errno);
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throwWriteError(shownPath, errno);
        if (::rename(native(m_path).constData(), native(target).constData()) != 0)
            throwWriteError(shownPath, errno);
        m_renamed = true;
        flushFolderAfterRename(QFileInfo(target).absolutePath());
    }

private:
    void discard() {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (!m_renamed)
            ::unlink(native(m_path).constData());
        m_renamed = true;
    }

    QString m_path;
    int m_fd;
    bool m_renamed = false;
};

} // namespace

QString fileErrorReason(int systemError) {
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("нет места на диске");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на запись");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("папка не найдена");
    case EFBIG:
        return QStringLiteral("файл больше, чем позволяет система");
    case EISDIR:
        return QStringLiteral("на этом месте папка");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят");
    case EXDEV:
        return QStringLiteral("файл на другом диске");
    default:
        return QStringLiteral("системная ошибка %1").arg(systemError);
    }
}

void throwWriteError(const QString& path, int systemError) {
    throw FileError(
        QStringLiteral("не удалось записать файл «%1»: %2").arg(shown(path), fileErrorReason(systemError)),
        path, systemError);
}

QString readErrorReason(int systemError) {
    if (systemError == EACCES || systemError == EPERM)
        return QStringLiteral("нет прав на чтение");
    if (systemError == ENOENT)
        return QStringLiteral("файл не найден");
    return fileErrorReason(systemError);
}

void throwReadError(const QString& path, int systemError) {
    throw FileError(
        QStringLiteral("не удалось прочитать файл «%1»: %2").arg(shown(path), readErrorReason(systemError)),
        path, systemError);
}

namespace {

// Whether Qt's failure on `path` is its own refusal of something that is not a file.
bool refusedAsNoFile(const QString& path, int systemError) {
    struct stat info {};
    return systemError == 0 || (::stat(native(path).constData(), &info) == 0 && !S_ISREG(info.st_mode));
}

} // namespace

QString qtReadFailureReason(const QString& path, int systemError) {
    return refusedAsNoFile(path, systemError) ? QStringLiteral("не файл") : readErrorReason(systemError);
}

QString qtWriteFailureReason(const QString& path, int systemError) {
    return refusedAsNoFile(path, systemError) ? QStringLiteral("не файл") : fileErrorReason(systemError);
}

bool isWriteProtected(const QString& path) {
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The system's own answer for this user (the effective ids, as an open would use): mode,
    // owner, access lists and the immutable flag. A read-only disk is not the file's doing; its
    // write fails with its own reason.
    return ::faccessat(AT_FDCWD, native(path).constData(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EPERM);
}

void refuseKnownWriteFailures(const QString& path, AtALink link) {
    refuseKnownFailures(link == AtALink::writeThrough ? finalTargetOf(path) : path, path);
}

void writeFileReplacing(const QString& path, const QByteArray& bytes, AtALink link) {
    const QString target = link == AtALink::writeThrough ? finalTargetOf(path) : path;
    refuseKnownFailures(target, path);
    int fd = -1;
    const QString temporary = createTemporaryBeside(QFileInfo(target).absolutePath(), path, fd);
    Replacement file(temporary, fd, target);
    file.write(bytes.constData(), bytes.size(), path);
    file.commit(target, path);
}

void copyFileReplacing(const QString& source, const QString& target) {
    const ReadableFile in(source);
    refuseKnownFailures(target, target);
    int fd = -1;
    const QString temporary = createTemporaryBeside(QFileInfo(target).absolutePath(), target, fd);
    Replacement out(temporary, fd, target);
    QByteArray chunk(kCopyChunkBytes, Qt::Uninitialized);
    while (const qint64 got = in.read(chunk.data(), chunk.size()))
        out.write(chunk.constData(), got, target);
    out.commit(target, target);
}

QByteArray readFileBytes(const QString& path) {
    const ReadableFile file(path);
    QByteArray bytes;
    if (const std::optional<qint64> size = file.size())
        bytes.reserve(static_cast<qsizetype>(*size) + 1);
    constexpr qsizetype kChunkBytes = 1 << 16;
    for (;;) {
        const qsizetype had = bytes.size();
        bytes.resize(had + kChunkBytes);
        const qint64 got = file.read(bytes.data() + had, kChunkBytes);
        bytes.resize(had + got);
        if (got == 0)
            return bytes;
    }
}

void syncFileToDisk(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throwWriteError(path, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throwWriteError(path, error);
}

void flushFolderAfterRename(const QString& folder) noexcept {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace kiv
