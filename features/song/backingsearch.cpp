#include "backingsearch.h"

#include "core/settings/appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace kiv::SongRepository {

namespace {

// Song id -> the folder the song list found it in. Nothing in this program adds to it.
QHash<QString, QString>& folderById() {
    static QHash<QString, QString> folders;
    return folders;
}

bool isNumberedStem(const QString& text) {
    // Anchored as a whole: "$" alone would also take a trailing line feed.
    static const QRegularExpression numbered(
        QRegularExpression::anchoredPattern(QStringLiteral("song[0-9]+")),
        QRegularExpression::CaseInsensitiveOption);
    return numbered.match(text).hasMatch();
}

bool isAudioName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    static const QStringList extensions = {QStringLiteral("mp3"), QStringLiteral("wav"),
                                           QStringLiteral("m4a"), QStringLiteral("aac"),
                                           QStringLiteral("ogg"), QStringLiteral("flac")};
    return extensions.contains(name.mid(dot + 1), Qt::CaseInsensitive);
}

// The regular files directly in `folder` whose names pass `keep`.
template <typename Keep> QFileInfoList filesIn(const QString& folder, Keep keep) {
    QFileInfoList kept;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (entry.isFile() && keep(entry.fileName()))
            kept.append(entry);
    return kept;
}

} // namespace

QString backingsFolderPath() {
    return AppSettings::instance().backingsFolder();
}

std::optional<QString> folderOf(const QString& songId) {
    const auto it = folderById().constFind(songId);
    return it == folderById().cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QString> backingBase(const QString& songId) {
    return isNumberedStem(songId) ? std::optional<QString>(songId) : std::nullopt;
}

QStringList listBackings(const std::optional<QString>& folder, const std::optional<QString>& base,
                         const QString& backingsFolder) {
    QFileInfoList files;
    if (folder) {
        files = filesIn(*folder, isAudioName);
    } else if (base) {
        if (!QFileInfo(backingsFolder).isDir())
            return {};
        // The base, then nothing or a non-digit and anything, then ".mp3": song12 minus.mp3 is
        // song12's, song123.mp3 is not.
        const QString pattern = QRegularExpression::escape(*base) + QStringLiteral("([^0-9].*)?\\.mp3");
        const QRegularExpression belongs(QRegularExpression::anchoredPattern(pattern),
                                         QRegularExpression::CaseInsensitiveOption);
        files = filesIn(backingsFolder,
                        [&belongs](const QString& name) { return belongs.match(name).hasMatch(); });
    }
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().toLower() < b.fileName().toLower();
    });
    QStringList paths;
    for (const QFileInfo& file : files)
        paths.append(file.filePath());
    return paths;
}

QCoro::Task<QStringList> findBackings(QString songId) {
    // The settings and the song list are the UI thread's; only the file work moves off it.
    const std::optional<QString> folder = folderOf(songId);
    const std::optional<QString> base = backingBase(songId);
    const QString backingsFolder = backingsFolderPath();
    if (!folder && !base)
        co_return QStringList();
    try {
        QFuture<QStringList> listed = QtConcurrent::run(&listBackings, folder, base, backingsFolder);
        QStringList files = co_await listed;
        co_return files;
    } catch (...) {
        co_return QStringList(); // a folder that cannot be listed has no backings
    }
}

} // namespace kiv::SongRepository
