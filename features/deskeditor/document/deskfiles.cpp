/*
 * Wraps the core file layer for the desk editor. Reading, copying, write checks and the default
 * writer go through asProjectError, which rethrows a FileError as a DeskProjectError with the same
 * message. makeFolders builds its own messages, and the path helpers only answer questions.
 * makeFolders creates the missing parents by recursion before the folder itself.
 */
#include "deskfiles.h"

#include "core/base/filewriting.h"
#include "core/music/songspace.h"
#include "features/deskeditor/document/deskproject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>

namespace kiv::deskfiles {

namespace {

// The file layer's failures as the project's own, with the same message, so that the screens
// show them after their lead-in ("Не удалось сохранить: не удалось записать файл «…»: нет места
// на диске").
template <typename Work> void asProjectError(Work&& work) {
    // Only FileError is translated; any other exception passes through unchanged.
    try {
        work();
    } catch (const FileError& error) {
        throw DeskProjectError(error.message());
    }
}

} // namespace

QByteArray readBytes(const QString& path) {
    QByteArray bytes;
    asProjectError([&] { bytes = readFileBytes(path); });
    return bytes;
}

QString readUtf8(const QString& path) {
    const QByteArray bytes = readBytes(path);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Any invalid sequence anywhere in the file refuses the whole file instead of keeping its
    // replaced text.
    if (decoder.hasError())
        throw DeskProjectError(QStringLiteral("файл «%1» не в кодировке UTF-8").arg(shown(path)));
    return text;
}

void refuseUnwritable(const QString& path) {
    asProjectError([&] { refuseKnownWriteFailures(path); });
}

void copyReplacing(const QString& source, const QString& target) {
    asProjectError([&] { copyFileReplacing(source, target); });
}

void makeFolders(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return;
    // The root's parent is the root itself, which stops the recursion; for /a/b the folder /a is
    // made first, then /a/b.
    if (const QString parent = QFileInfo(absolute).path(); parent != absolute)
        makeFolders(parent);
    if (::mkdir(QFile::encodeName(absolute).constData(), 0777) == 0)
        return;
    // errno is kept at once, before the QFileInfo calls that follow can change it.
    const int error = errno;
    if (error == EEXIST && QFileInfo(absolute).isDir()) // made meanwhile by someone else
        return;
    const QString reason =
        error == EEXIST ? QStringLiteral("на этом месте уже есть файл") : fileErrorReason(error);
    throw DeskProjectError(QStringLiteral("не удалось создать папку «%1»: %2").arg(shown(absolute), reason));
}

bool isLocalFile(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isAbsolute() && info.isFile();
}

bool sameFile(const QString& a, const QString& b) {
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

QString fileNameOf(const QString& path) {
    // With neither separator present, the cut is -1 and the whole path is returned; "a/b\c" gives
    // "c".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.sliced(cut + 1);
}

bool isSafeName(const QString& name) {
    const QString trimmed = trimSongSpace(name);
    // "." and ".." are compared after trimming, but the separators are searched in the untrimmed
    // name.
    return !trimmed.isEmpty() && trimmed != u"." && trimmed != u".." && !name.contains(u'/') &&
           !name.contains(u'\\');
}

QString safeNameOr(const QString& name, const QString& fallback) {
    return isSafeName(name) ? name : fallback;
}

QString safeStem(const QString& stem) {
    return safeNameOr(stem, QStringLiteral("song"));
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace kiv::deskfiles

namespace kiv {

void deskWriteFileReplacing(const QString& path, const QByteArray& bytes) {
    // The default writer of both saves, failing with DeskProjectError like the helpers above.
    deskfiles::asProjectError([&] { writeFileReplacing(path, bytes); });
}

} // namespace kiv
