#include "replaystore.h"

#include "core/base/filewriting.h"
#include "core/base/knownfolders.h"
#include "core/settings/appsettings.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace kiv {

namespace {

// Besides the count limit, the replays may take this much space together.
constexpr qint64 kMaxTotalBytes = 400LL * 1024 * 1024;

// Two store operations on the pool must not interleave: a save's voice WAV waits a moment for
// its JSON, and the limit of another save would take it for an orphan.
std::mutex storeMutex;

// The file stem of a replay: only A-Z, a-z and 0-9 of the song id survive, so the stem never
// holds a separator or a dot.
QString key(const QString& songId, std::int64_t timeMs) {
    QString safe = songId;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
        if (!plain)
            c = QLatin1Char('_');
    }
    return safe + QStringLiteral("__") + QString::number(timeMs);
}

// The stem of a file the store wrote: a safe song id, "__" and the run's time. Any other name in
// the folder is the user's, and the store leaves it alone.
bool isStoreStem(const QString& stem) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_]*__[0-9]+$"));
    return form.match(stem).hasMatch();
}

// The run's time from a replay's file name: the digits after the last "__"; 0 without them.
qint64 stampOf(const QString& jsonName) {
    const QString stem = jsonName.chopped(5);
    const qsizetype at = stem.lastIndexOf(QLatin1String("__"));
    if (at < 0)
        return 0;
    bool ok = false;
    const qint64 stamp = stem.mid(at + 2).toLongLong(&ok);
    return ok ? stamp : 0;
}

// A "replays" that is a symbolic link may point at any folder of the user's: the store neither
// writes nor deletes through it.
bool isOwnFolder(const QString& folder) {
    return !QFileInfo(folder).isSymLink();
}

void enforceLimit(const QString& folder, int limit) {
    struct Stored {
        QString json;
        qint64 stamp;
        qint64 bytes;
    };
    QStringList jsonPaths, wavStems;
    QSet<QString> jsonSet;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString path = info.filePath();
        if (!isStoreStem(info.completeBaseName()))
            continue;
        if (path.endsWith(QLatin1String(".json"))) {
            jsonPaths.append(path);
            jsonSet.insert(path);
        } else if (path.endsWith(QLatin1String(".wav"))) {
            wavStems.append(path.chopped(4));
        }
    }
    // A voice without its replay can never be watched again.
    for (const QString& stem : wavStems)
        if (!jsonSet.contains(stem + QStringLiteral(".json")))
            QFile::remove(stem + QStringLiteral(".wav"));

    jsonPaths.sort();
    std::vector<Stored> replays;
    qint64 total = 0;
    for (const QString& path : jsonPaths) {
        const QFileInfo wav(path.chopped(5) + QStringLiteral(".wav"));
        const qint64 bytes = QFileInfo(path).size() + (wav.exists() ? wav.size() : 0);
        replays.push_back({path, stampOf(QFileInfo(path).fileName()), bytes});
        total += bytes;
    }
    std::stable_sort(replays.begin(), replays.end(),
                     [](const Stored& a, const Stored& b) { return a.stamp < b.stamp; });

    for (std::size_t i = 0; i < replays.size(); ++i) {
        const auto left = static_cast<qint64>(replays.size() - i);
        if (left <= limit && total <= kMaxTotalBytes)
            break;
        QFile::remove(replays[i].json);
        const QString wav = replays[i].json.chopped(5) + QStringLiteral(".wav");
        if (QFileInfo::exists(wav))
            QFile::remove(wav);
        // Counted as gone even when a deletion failed: a file that cannot be deleted must not
        // make the store delete every newer replay instead.
        total -= replays[i].bytes;
    }
}

void saveFiles(const QString& folder, const Replay& replay, const QString& voiceWavPath, int limit) {
    try {
        const std::lock_guard lock(storeMutex);
        if (!isOwnFolder(folder) || !QDir().mkpath(folder))
            return;
        const QString stem = QDir(folder).filePath(key(replay.songId, replay.timeMs));
        // A replay saved again under the same stem replaces the earlier one, each file in one
        // rename: a copy that fails keeps the earlier voice.
        copyFileReplacing(voiceWavPath, stem + QStringLiteral(".wav"));
        writeFileReplacing(stem + QStringLiteral(".json"), dumpJson(replay.toMeta()));
        enforceLimit(folder, limit);
    } catch (...) {
        // The store never fails its caller.
    }
}

void correctFile(const QString& folder, const QString& path, const std::function<void(Json&)>& change) {
    try {
        const std::lock_guard lock(storeMutex);
        if (!isOwnFolder(folder))
            return;
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return;
        std::optional<Json> meta = parseJson(file.readAll());
        file.close();
        if (!meta || !meta->is_object())
            return;
        change(*meta);
        writeFileReplacing(path, dumpJson(*meta));
    } catch (...) {
        // A replay that cannot be corrected stays as it was.
    }
}

} // namespace

ReplayStore::ReplayStore(const KnownFolders& folders, const AppSettings& settings)
    : m_folders(folders), m_settings(settings) {}

QString ReplayStore::folder() const {
    try {
        const QString documents = m_folders.documents();
        // Without a documents folder "replays" would land in the working directory.
        if (documents.isEmpty())
            return {};
        return QDir(documents).filePath(QStringLiteral("replays"));
    } catch (...) {
        return {};
    }
}

QCoro::Task<void> ReplayStore::save(Replay replay, QString voiceWavPath) const {
    const QString where = folder();
    const int limit = m_settings.replayLimit();
    if (where.isEmpty())
        co_return;
    auto job = [where, replay = std::move(replay), voiceWavPath, limit] {
        saveFiles(where, replay, voiceWavPath, limit);
    };
    QFuture<void> work = QtConcurrent::run(std::move(job));
    co_await work;
}

QCoro::Task<void> ReplayStore::setNoteOffset(QString songId, std::int64_t timeMs, double offsetSec) const {
    QCoro::Task<void> correcting = correct(songId, timeMs, [offsetSec](Json& meta) {
        meta["off"] = offsetSec;
        meta["offSrc"] = true;
    });
    co_await correcting;
}

QCoro::Task<void> ReplayStore::setVoiceLatency(QString songId, std::int64_t timeMs, double latencySec) const {
    QCoro::Task<void> correcting = correct(songId, timeMs, [latencySec](Json& meta) {
        if (!meta.contains("vauto") || meta["vauto"].is_null()) {
            const bool hasLatency = meta.contains("vlat") && !meta["vlat"].is_null();
            meta["vauto"] = hasLatency ? meta["vlat"] : Json(0.0);
        }
        meta["vlat"] = latencySec;
    });
    co_await correcting;
}

QCoro::Task<void> ReplayStore::correct(QString songId, std::int64_t timeMs,
                                       std::function<void(Json&)> change) const {
    const QString where = folder();
    if (where.isEmpty())
        co_return;
    const QString path = QDir(where).filePath(key(songId, timeMs) + QStringLiteral(".json"));
    auto job = [where, path, change = std::move(change)] { correctFile(where, path, change); };
    QFuture<void> work = QtConcurrent::run(std::move(job));
    co_await work;
}

} // namespace kiv
