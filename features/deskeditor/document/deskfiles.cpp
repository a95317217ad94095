#include "deskfiles.h"

#include "features/deskeditor/document/deskproject.h"
#include "core/music/songspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace kiv::deskfiles {

namespace {

// Copies stream audio files of hundreds of megabytes; a megabyte at a time keeps memory flat.
constexpr qint64 kCopyChunkBytes = 1 << 20;

[[noreturn]] void failToRead(const QString& path) {
    throw DeskProjectError(QStringLiteral("не удалось прочитать файл «%1»").arg(shown(path)));
}

[[noreturn]] void failToWrite(const QString& path) {
    throw DeskProjectError(QStringLiteral("не удалось записать файл «%1»").arg(shown(path)));
}

// QSaveFile writes through a symbolic link into the file it points at, which may lie anywhere;
// a song folder unpacked from elsewhere may carry such links. The link itself is replaced by a
// regular file instead, so that a save never writes outside its folder.
void dropSymbolicLink(const QString& path) {
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        failToWrite(path);
}

// Unbuffered, so that every short write shows in write()'s count. With Qt's write buffer the
// last bytes reach the disk only in commit(), which does not see that flush fail, and would
// rename a cut-off file over the whole one (a full disk does exactly that).
constexpr QIODevice::OpenMode kReplaceMode = QIODevice::WriteOnly | QIODevice::Unbuffered;

} // namespace

QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failToRead(path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        failToRead(path);
    return bytes;
}

QString readUtf8(const QString& path) {
    const QByteArray bytes = readBytes(path);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw DeskProjectError(QStringLiteral("файл «%1» не в кодировке UTF-8").arg(shown(path)));
    return text;
}

void copyReplacing(const QString& source, const QString& target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        failToRead(source);
    dropSymbolicLink(target);
    QSaveFile out(target);
    if (!out.open(kReplaceMode))
        failToWrite(target);
    QByteArray chunk(kCopyChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(chunk.data(), chunk.size());
        if (got < 0)
            failToRead(source);
        if (got == 0)
            break;
        if (out.write(chunk.constData(), got) != got)
            failToWrite(target);
    }
    if (!out.commit())
        failToWrite(target);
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
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.sliced(cut + 1);
}

bool isSafeName(const QString& name) {
    const QString trimmed = trimSongSpace(name);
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
    deskfiles::dropSymbolicLink(path);
    QSaveFile file(path);
    if (!file.open(deskfiles::kReplaceMode) || file.write(bytes) != bytes.size() || !file.commit())
        deskfiles::failToWrite(path);
}

} // namespace kiv
