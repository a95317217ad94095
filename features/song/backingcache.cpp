#include "features/song/backingcache.h"

#include "core/base/filewriting.h"
#include "core/base/tempfiles.h"
#include "core/base/usererror.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kiv {

namespace {

const QString kFolderName = QStringLiteral("backing_cache");
const QString kWavSuffix = QStringLiteral(".wav");
const QString kPartSuffix = QStringLiteral(".part.wav");

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString hex8(std::uint32_t value) {
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

} // namespace

QString BackingCache::dir(const KnownFolders& folders) {
    const QString path = QDir(folders.cache()).filePath(kFolderName);
    if (!QDir().mkpath(path))
        throw UserError(QStringLiteral("не удалось создать папку %1").arg(QDir::toNativeSeparators(path)));
    return path;
}

QString BackingCache::stableKey(const QString& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const QByteArray bytes = text.toUtf8();
    for (const char byte : bytes) {
        hash ^= std::uint64_t(static_cast<unsigned char>(byte));
        hash *= 0x100000001b3ULL;
    }
    return hex8(std::uint32_t(hash >> 32)) + hex8(std::uint32_t(hash & 0xffffffffULL));
}

QString BackingCache::key(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        throw UserError(QStringLiteral("файл не читается"));
    const std::int64_t modifiedMs = info.lastModified().toMSecsSinceEpoch();
    return stableKey(path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                     QString::number(modifiedMs));
}

std::optional<QString> BackingCache::lookup(const KnownFolders& folders, const QString& path) {
    try {
        const QString cached = QDir(dir(folders)).filePath(key(path) + kWavSuffix);
        const QFileInfo info(cached);
        if (info.isFile() && info.size() > kHeaderBytes)
            return cached;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

QString BackingCache::tempTarget(const KnownFolders& folders, const QString& path) {
    // The key, a dot, the stamp: the part before the first dot names the final file.
    return tempfiles::createExclusive(dir(folders), key(path) + QLatin1Char('.'), tempfiles::nowUs(),
                                      kPartSuffix);
}

QString BackingCache::finalPathOf(const QString& partPath) {
    const QFileInfo info(partPath);
    return info.dir().filePath(info.fileName().section(QLatin1Char('.'), 0, 0) + kWavSuffix);
}

QString BackingCache::commit(const KnownFolders& folders, const QString& partPath) {
    const QString cached = finalPathOf(partPath);
    // The decode reaches the disk before its final name does: a crash after the rename must not
    // leave a named entry whose sound was never written.
    try {
        syncFileToDisk(partPath);
    } catch (const FileError&) {
        QFile::remove(partPath);
        throw;
    }
    // The file system's rename replaces an older decode in one step, so a reader of the final
    // name never meets half a file (QFile::rename refuses an existing target).
    std::error_code error;
    std::filesystem::rename(fsPath(partPath), fsPath(cached), error);
    if (error) {
        QFile::remove(partPath);
        throw UserError(QString::fromStdString(error.message()));
    }
    // A lost folder entry only costs a decode; the cache works on without it.
    flushFolderAfterRename(QFileInfo(cached).absolutePath());
    trim(folders);
    if (!QFileInfo(cached).isFile())
        throw UserError(QStringLiteral("минус больше всего кэша"));
    return cached;
}

void BackingCache::trim(const KnownFolders& folders) {
    try {
        struct Entry {
            QString path;
            std::int64_t size;
            std::int64_t modifiedMs;
        };
        std::vector<Entry> entries;
        std::int64_t total = 0;
        const QFileInfoList infos =
            QDir(dir(folders)).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        for (const QFileInfo& info : infos) {
            entries.push_back({info.filePath(), info.size(), info.lastModified().toMSecsSinceEpoch()});
            total += info.size();
        }
        if (total <= kLimitBytes)
            return;
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.modifiedMs < b.modifiedMs; });
        for (const Entry& entry : entries) {
            if (total <= kLimitBytes)
                break;
            total -= entry.size;
            QFile::remove(entry.path);
        }
    } catch (const std::exception&) {
    }
}

} // namespace kiv
