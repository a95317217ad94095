#include "filewriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kiv {

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 20;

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

    // Flushes, closes and renames over `target`, then flushes the folder's entry.
    void commit(const QString& target) {
        if (::fsync(m_fd) != 0)
            throwWriteError(target, errno);
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            throwWriteError(target, errno);
        if (::rename(native(m_path).constData(), native(target).constData()) != 0)
            throwWriteError(target, errno);
        m_renamed = true;
        syncFolderToDisk(QFileInfo(target).absolutePath());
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

void writeFileReplacing(const QString& path, const QByteArray& bytes) {
    // A name of its own for each write, so that two writers of one file never share a temporary.
    QString temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = path + QStringLiteral(".%1.tmp").arg(qulonglong(QRandomGenerator::global()->generate()),
                                                         8, 16, QChar(u'0'));
        fd = openNew(temporary);
        if (fd < 0 && (errno != EEXIST || attempt == 8))
            throwWriteError(path, errno);
    }
    Replacement file(temporary, fd, path);
    file.write(bytes.constData(), bytes.size(), path);
    file.commit(path);
}

void copyFileReplacing(const QString& source, const QString& target) {
    const ReadableFile in(source);

    const QString part = target + QStringLiteral(".part");
    if (::unlink(native(part).constData()) != 0 && errno != ENOENT)
        throwWriteError(target, errno);
    const int fd = openNew(part);
    if (fd < 0)
        throwWriteError(target, errno);
    Replacement out(part, fd, target);
    QByteArray chunk(kCopyChunkBytes, Qt::Uninitialized);
    while (const qint64 got = in.read(chunk.data(), chunk.size()))
        out.write(chunk.constData(), got, target);
    out.commit(target);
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

void syncFolderToDisk(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwWriteError(folder, errno);
    // Some file systems refuse to flush a folder (EINVAL); the rename is then as safe as they
    // make it, and nothing is lost by going on.
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL)
        throwWriteError(folder, error);
}

} // namespace kiv
