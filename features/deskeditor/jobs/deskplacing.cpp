#include "deskplacing.h"

#include "core/audio/mediaservice.h"
#include "core/base/usererror.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/jobs/deskprogressjob.h"
#include "features/deskeditor/jobs/deskworkerjob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <filesystem>
#include <optional>
#include <system_error>

namespace kiv {

namespace {

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

bool taken(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Renames with the file system's own rename, which replaces an existing target in one step
// (QFile::rename refuses to). Answers the file-system error, or none.
std::optional<std::error_code> renameOver(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (error) return error;
    return std::nullopt;
}

DeskExportFailure writeFailure(const QString& target, const QString& reason) {
    return DeskExportFailure(QStringLiteral("Не удалось записать ") + deskfiles::shown(target) + QStringLiteral(": ") +
                             reason);
}

QString systemReason(const std::error_code& error) { return QString::fromLocal8Bit(error.message().c_str()); }

// Copies `from` to the new file `to`; answers the reason of a failure, or an empty text.
QString copyInto(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return source.errorString();
    QFile copy(to);
    // NewOnly: the free name was free a moment ago; whatever took it since is not ours to replace.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return copy.errorString();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(chunk.data(), chunk.size());
        if (got < 0) return source.errorString();
        if (got == 0) break;
        if (copy.write(chunk.constData(), got) != got) return copy.errorString();
    }
    if (!copy.flush()) return copy.errorString();
    copy.close();
    if (copy.error() != QFileDevice::NoError) return copy.errorString();
    return {};
}

// Splits at the last "." that stands after the last separator; the extension keeps its dot.
std::pair<QString, QString> stemAndExtension(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    if (dot < 0 || dot < separator) return {path, QString()};
    return {path.left(dot), path.mid(dot)};
}

bool startsAbsolute(const QString& path) {
    return path.startsWith(u'/') || path.startsWith(u'\\') || (path.size() >= 2 && path[1] == u':');
}

} // namespace

QString deskFreeName(const QString& path) {
    if (!taken(path)) return path;
    const auto [stem, extension] = stemAndExtension(path);
    for (int n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(")") + extension;
        if (!taken(candidate)) return candidate;
    }
}

QCoro::Task<QString> deskPlaceFile(std::shared_ptr<ClockSource> clock, QString temporary, QString target) {
    std::optional<std::error_code> failed = renameOver(temporary, target);
    if (!failed) co_return target;

    // A file at the target that cannot be replaced (another program holds it open): beside it.
    if (taken(target)) {
        const QString other = deskFreeName(target);
        failed = renameOver(temporary, other);
        if (!failed) co_return other;
    }

    // Another file system (or anything else that refused the rename): copy beside, then rename.
    const QString part = deskFreeName(target + QStringLiteral(".part"));
    QFuture<QString> copying = QtConcurrent::run(&copyInto, temporary, part);
    const QString copyFailure = co_await copying;
    if (!copyFailure.isEmpty()) {
        QCoro::Task<void> dropped = DeskWorkerJob::deleteQuietly(clock, part);
        co_await dropped;
        throw writeFailure(target, copyFailure);
    }
    QString placed = target;
    failed = renameOver(part, target);
    if (failed) {
        placed = deskFreeName(target);
        failed = renameOver(part, placed);
    }
    if (failed) {
        const QString reason = systemReason(*failed);
        QCoro::Task<void> dropped = DeskWorkerJob::deleteQuietly(clock, part);
        co_await dropped;
        throw writeFailure(target, reason);
    }
    QCoro::Task<void> deleted = DeskWorkerJob::deleteQuietly(clock, temporary);
    co_await deleted;
    co_return placed;
}

bool deskSameFile(const QString& a, const QString& b) {
    if (taken(a) && taken(b)) return deskfiles::sameFile(a, b);
    return deskNormPath(a) == deskNormPath(b);
}

QString deskNormPath(const QString& path) {
    QString absolute = path;
    if (!startsAbsolute(absolute)) absolute = QDir::currentPath() + u'/' + absolute;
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
        if (segment.isEmpty() || segment == u".") continue;
        if (segment == u"..") {
            if (segments.size() > kept) segments.removeLast();
            continue;
        }
        segments.append(segment);
    }
    return (prefix + segments.join(u'\\')).toLower();
}


QString deskDecodeError(const QString& path, const std::exception_ptr& error) {
    const qsizetype dot = path.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    static const QStringList windowsCannot = {QStringLiteral("ogg"), QStringLiteral("oga"), QStringLiteral("opus"),
                                              QStringLiteral("webm")};
    if (windowsCannot.contains(extension))
        return QStringLiteral("Формат .") + extension +
               QStringLiteral(" Windows не декодирует. Сконвертируй дорожку в mp3 или wav и добавь её заново.");
    QString reason;
    try {
        std::rethrow_exception(error);
    } catch (const MediaError& media) {
        reason = media.message();
    } catch (...) {
        reason = errorText(std::current_exception());
    }
    return QStringLiteral("Не удалось прочитать дорожку: ") + reason;
}

} // namespace kiv
