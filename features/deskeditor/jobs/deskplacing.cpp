#include "deskplacing.h"

#include "core/audio/mediaservice.h"
#include "core/base/filewriting.h"
#include "core/base/usererror.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/jobs/deskprogressjob.h"
#include "features/deskeditor/jobs/deskworkerjob.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace kiv {

namespace {

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A failure to place, in the words of every other failed write: "Не удалось записать файл
// «target»: нет места на диске".
DeskExportFailure writeFailure(const FileError& error) {
    QString message = error.message();
    if (!message.isEmpty())
        message[0] = message[0].toUpper();
    return DeskExportFailure(message);
}

// Renames with the file system's own rename, which replaces an existing target in one step
// (QFile::rename refuses to), then flushes the folder's entry. Answers false when the rename was
// refused, or would replace a file this user could not open for writing (the system would allow
// it, the folder being writable, but the user protected that file). Once the rename is done the
// file is placed: a folder that cannot be flushed after it (one the user may write but not read)
// does not undo that.
bool renameOver(const QString& from, const QString& to) {
    if (isWriteProtected(to))
        return false;
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error)
        return false;
    flushFolderAfterRename(QFileInfo(to).absolutePath());
    return true;
}

// Whether a rename or a copy may replace what is at `path`: nothing, a link, or a file the user
// could write; not a folder.
bool replaceable(const QString& path) {
    const QFileInfo info(path);
    return info.isSymLink() || !info.exists() || (info.isFile() && !isWriteProtected(path));
}

// Where the file went; empty with `failure` set when it went nowhere.
struct Placing {
    QString path;
    bool copied = false;
    std::optional<DeskExportFailure> failure;
};

// The steps of placing that touch the disk, off the event loop: a flush of a large file takes
// seconds.
Placing placeSync(const QString& temporary, const QString& target) {
    try {
        try {
            // Flushed before it replaces the user's file, so that a crash just after the rename
            // cannot leave an empty file where a whole one was.
            syncFileToDisk(temporary);
        } catch (const FileError& error) {
            throwWriteError(target, error.systemError());
        }
        if (renameOver(temporary, target))
            return {target, false, std::nullopt};
        // A file at the target that cannot be replaced (another program holds it open, or the user
        // protected it from writing): beside it.
        if (taken(target)) {
            const QString other = deskFreeName(target);
            if (renameOver(temporary, other))
                return {other, false, std::nullopt};
        }
        // Another file system (or anything else that refused the rename): a flushed copy beside
        // the target, renamed over it. A rename replaces a file here, also one that is held open,
        // but not a folder or a file the user protected, which send the copy to a free name at once.
        const QString destination = replaceable(target) ? target : deskFreeName(target);
        copyFileReplacing(temporary, destination);
        return {destination, true, std::nullopt};
    } catch (const FileError& error) {
        return {QString(), false, writeFailure(error)};
    }
}

// Splits at the last "." that stands after the last separator; the extension keeps its dot.
std::pair<QString, QString> stemAndExtension(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (dot < 0 || dot < separator)
        return {path, QString()};
    return {path.left(dot), path.mid(dot)};
}

bool startsAbsolute(const QString& path) {
    return path.startsWith(u'/') || path.startsWith(u'\\') || (path.size() >= 2 && path[1] == u':');
}

} // namespace

QString deskFreeName(const QString& path) {
    if (!taken(path))
        return path;
    const auto [stem, extension] = stemAndExtension(path);
    for (int n = 2;; ++n) {
        const QString candidate =
            stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(")") + extension;
        if (!taken(candidate))
            return candidate;
    }
}

QCoro::Task<QString> deskPlaceFile(std::shared_ptr<ClockSource> clock, QString temporary, QString target) {
    QFuture<Placing> placing = QtConcurrent::run(&placeSync, temporary, target);
    const Placing placed = co_await placing;
    if (placed.failure)
        throw *placed.failure;
    if (placed.copied) {
        QCoro::Task<void> deleted = DeskWorkerJob::deleteQuietly(clock, temporary);
        co_await deleted;
    }
    co_return placed.path;
}

bool deskSameFile(const QString& a, const QString& b) {
    if (taken(a) && taken(b))
        return deskfiles::sameFile(a, b);
    return deskNormPath(a) == deskNormPath(b);
}

QString deskNormPath(const QString& path) {
    QString absolute = path;
    if (!startsAbsolute(absolute))
        absolute = QDir::currentPath() + u'/' + absolute;
    absolute.replace(u'/', u'\\');
    QString prefix;
    if (absolute.startsWith(QStringLiteral("\\\\")))
        prefix = QStringLiteral("\\\\");
    else if (absolute.startsWith(u'\\'))
        prefix = QStringLiteral("\\");
    // The drive stays, and so do a network path's server and share.
    const qsizetype kept = prefix.isEmpty() ? 1 : 2;
    QStringList segments;
    for (const QString& segment : absolute.mid(prefix.size()).split(u'\\')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            if (segments.size() > kept)
                segments.removeLast();
            continue;
        }
        segments.append(segment);
    }
    return (prefix + segments.join(u'\\')).toLower();
}

QString deskDecodeError(const QString& path, const std::exception_ptr& error, const QString& trackName) {
    const QString track = trackName.isEmpty() ? QStringLiteral("дорожку")
                                              : QStringLiteral("дорожку «") + trackName + QStringLiteral("»");
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    static const QStringList windowsCannot = {QStringLiteral("ogg"), QStringLiteral("oga"),
                                              QStringLiteral("opus"), QStringLiteral("webm")};
    if (windowsCannot.contains(extension))
        return QStringLiteral("Формат .") + extension +
               QStringLiteral(" Windows не декодирует. Сконвертируй ") + track +
               QStringLiteral(" в mp3 или wav и добавь её заново.");
    QString reason;
    try {
        std::rethrow_exception(error);
    } catch (const MediaError& media) {
        reason = media.message();
    } catch (...) {
        reason = errorText(std::current_exception());
    }
    return QStringLiteral("Не удалось прочитать ") + track + QStringLiteral(": ") + reason;
}

} // namespace kiv
