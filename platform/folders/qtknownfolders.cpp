/*
 * Gives the four standard folders straight from QStandardPaths, and a temporary folder. Outside
 * Windows, temporary() makes a per-user subfolder on every call, then keeps it only if it is a
 * real directory owned by this uid. Any refusal throws a UserError naming the path.
 */
#include "qtknownfolders.h"

#include "core/base/usererror.h"

#include <QDir>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kiv {

namespace {

// All three refusals in temporary() end here, with the path in native separators.
[[noreturn]] void privateFolderFailed(const QString& path) {
    throw UserError(
        QStringLiteral("Папка временных файлов %1 недоступна или принадлежит другому пользователю.")
            .arg(QDir::toNativeSeparators(path)));
}

} // namespace

QtKnownFolders::QtKnownFolders(QString systemTemp) : m_systemTemp(std::move(systemTemp)) {}

QString QtKnownFolders::temporary() const {
    const QString base = m_systemTemp.isEmpty() ? QDir::tempPath() : m_systemTemp;
#ifdef Q_OS_WIN
    return base;
#else
    // The name carries the numeric user id (uid 1000 gives "kiv-editor-1000"), so users never
    // share one folder.
    const QString path = QDir(base).filePath(QStringLiteral("kiv-editor-%1").arg(getuid()));
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is not a failure: an existing folder is accepted here and judged by the checks below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        privateFolderFailed(path);
    struct stat info {};
    // lstat, not stat: a link planted under our name is refused, not followed.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        privateFolderFailed(path);
    // Group or other bits (mode & 0077; 0777 gives 0077) are cut back to 0700, while a folder
    // already at 0700 is left alone.
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        privateFolderFailed(path);
    return path;
#endif
}

QString QtKnownFolders::cache() const {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString QtKnownFolders::appData() const {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString QtKnownFolders::documents() const {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString QtKnownFolders::downloads() const {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

} // namespace kiv
