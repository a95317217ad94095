/*
 * Deletes stale files left behind by earlier runs. run reads the temporary and cache folder paths
 * on the calling thread, takes the current time once, and awaits sweep on a QtConcurrent pool
 * thread. sweep hands the temporary folder with isSweptTempName, and the cache's backing_cache
 * subfolder with isPartialBacking, to sweepFolder. sweepFolder removes direct regular files that
 * match the rule and are old enough, and sums the sizes it removed.
 */
#include "tempsweep.h"

#include "core/base/knownfolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace kiv::TempSweep {

namespace {

// Files younger than this may still be in use by a running instance.
constexpr qint64 kStaleAfterSec = 600;

using NameRule = bool (*)(const QString&);

bool isPartialBacking(const QString& name) {
    return name.endsWith(QLatin1String(".part.wav"));
}

qint64 sweepFolder(const QString& folder, NameRule rule, const QDateTime& now) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    qint64 freed = 0;
    // Direct entries only, links not followed: a link is not a plain file and stays.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile() || !rule(info.fileName()))
            continue;
        const QDateTime modified = info.lastModified();
        // A file with an invalid time is kept. So is one dated after now, since secsTo is then
        // negative. A file modified 599 s before now is kept; one modified 600 s before is
        // removed.
        if (!modified.isValid() || modified.secsTo(now) < kStaleAfterSec)
            continue;
        // The size is read before the removal; a failed remove adds nothing to the total.
        const qint64 size = info.size();
        if (QFile::remove(info.filePath()))
            freed += size;
    }
    return freed;
}

} // namespace

// desk_export_ and kiv_unpack_ match with any ending; the other prefixes match only with .wav, so
// guide_1.wav is swept and guide_1.mp3 is not.
bool isSweptTempName(const QString& name) {
    for (const char* prefix : {"desk_export_", "kiv_unpack_"})
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    if (!name.endsWith(QLatin1String(".wav")))
        return false;
    for (const char* prefix : {"desk_guide_", "desk_octave_", "guide_", "voice_", "backing_"})
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

qint64 sweep(const QString& tempFolder, const QString& cacheFolder, const QDateTime& now) {
    qint64 freed = sweepFolder(tempFolder, &isSweptTempName, now);
    // An empty cache path is skipped, since otherwise the rule would run on /backing_cache at the
    // file system root.
    if (!cacheFolder.isEmpty())
        freed += sweepFolder(cacheFolder + QStringLiteral("/backing_cache"), &isPartialBacking, now);
    return freed;
}

QCoro::Task<qint64> run(const KnownFolders& folders) {
    QString temp, cache;
    try {
        temp = folders.temporary();
        cache = folders.cache();
    } catch (...) {
        co_return 0; // without its folders there is nothing to sweep
    }
    const QDateTime now = QDateTime::currentDateTime();
    QFuture<qint64> work = QtConcurrent::run(&sweep, temp, cache, now);
    const qint64 freed = co_await work;
    co_return freed;
}

} // namespace kiv::TempSweep
