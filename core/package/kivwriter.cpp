#include "kivwriter.h"

#include "core/base/filewriting.h"
#include "core/package/zipwriter.h"
#include "sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>
#include <zlib.h>

namespace kiv::KivWriter {

namespace {

// The limits of the package format; the phone app counts on them.
constexpr qsizetype kMaxParts = 31;
constexpr std::int64_t kMaxSmallPartBytes = std::int64_t{4} * 1024 * 1024; // 4 MiB
constexpr std::int64_t kMaxTotalBytes = std::int64_t{300} * 1024 * 1024; // 300 MiB, the manifest not counted
// Files are hashed and copied in pieces of this size, so no audio track is held whole.
constexpr qint64 kChunkBytes = qint64{1024} * 1024;
const QByteArray kManifestName = QByteArrayLiteral("kiv.json");

// Every text this writer throws, in one place: the send job shows them to the user as they stand.
// The part-list texts (bad path, role count) are for whoever built the list, not for the user:
// they keep the package format's own terse words and name the path or the role.
QString tooManyEntriesMessage() {
    return QStringLiteral("Слишком много дорожек для одного файла .kiv.");
}
QString totalTooBigMessage() {
    return QStringLiteral("Файл слишком большой: в песне KIV всё вместе — не больше 300 МБ.");
}
QString partTooBigMessage(const QString& path) {
    return QStringLiteral("Файл «") + path +
           QStringLiteral("» в архиве слишком большой для нот или текста — больше ") + QString::number(4) +
           QStringLiteral(" МБ.");
}
KivArgumentError badPathError(const QString& path) {
    return KivArgumentError(QStringLiteral("path"), path, QStringLiteral("неверное имя части"));
}
// The role as the format's enumeration prints itself, "KivRole.melody", then the count.
QString roleCountMessage(KivRole role, int count) {
    return QStringLiteral("KivRole.%1: %2").arg(kivRoleName(role)).arg(count);
}
QString changedMessage(const QString& filePath) {
    return QStringLiteral(
               "Файл «%1» изменился во время упаковки. Дождись, пока его допишут, и упакуй песню ещё раз.")
        .arg(QDir::toNativeSeparators(filePath));
}
QString openFailedMessage(const QString& filePath, const QString& reason) {
    return QStringLiteral("Не удалось открыть файл «%1»: %2").arg(QDir::toNativeSeparators(filePath), reason);
}
QString readFailedMessage(const QString& filePath, const QString& reason) {
    return QStringLiteral("Не удалось прочитать файл «%1»: %2")
        .arg(QDir::toNativeSeparators(filePath), reason);
}

// The part path rule ^[A-Za-z0-9._-]+(/[A-Za-z0-9._-]+)*$ with no "." or ".." segment, checked
// by hand: a regular expression's "$" would also accept a path that ends in a line feed.
bool isValidPartPath(const QString& path) {
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
        for (QChar c : segment) {
            const char16_t u = c.unicode();
            const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                                 u == '.' || u == '_' || u == '-';
            if (!allowed)
                return false;
        }
    }
    return true;
}

// The text after the path's last ".", lower-cased; empty when that dot is the path's first
// character or there is none.
QString extensionOf(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return path.mid(dot + 1).toLower();
}

std::int64_t sizeOf(const KivSource& source) {
    if (source.bytes())
        return source.bytes()->size();
    return QFileInfo(*source.filePath()).size();
}

// Checks the part list in the order the user would fix it and answers each part's size.
std::vector<std::int64_t> validate(const QList<KivSource>& sources) {
    if (sources.size() > kMaxParts)
        throw KivPackageException(KivProblem::tooManyEntries, tooManyEntriesMessage());
    std::vector<std::int64_t> sizes;
    sizes.reserve(static_cast<std::size_t>(sources.size()));
    QSet<QString> seen;
    for (const KivSource& source : sources) {
        const QString& path = source.path();
        if (!isValidPartPath(path) || path == QString::fromLatin1(kManifestName) || seen.contains(path) ||
            !kivRoleExtensions(source.role()).contains(extensionOf(path)))
            throw badPathError(path);
        seen.insert(path);
        const std::int64_t size = sizeOf(source);
        if (!kivIsAudioRole(source.role()) && size > kMaxSmallPartBytes)
            throw KivPackageException(KivProblem::tooBig, partTooBigMessage(path));
        sizes.push_back(size);
    }
    for (KivRole role : {KivRole::melody, KivRole::text, KivRole::chart, KivRole::project}) {
        const auto count = static_cast<int>(std::count_if(
            sources.cbegin(), sources.cend(), [role](const KivSource& s) { return s.role() == role; }));
        const bool ok = role == KivRole::melody ? count == 1 : count <= 1;
        if (!ok)
            throw KivArgumentError(roleCountMessage(role, count));
    }
    return sizes;
}

// Turns bytes done into the caller's fraction. Every byte is counted twice (hashed, written).
class ProgressMeter {
public:
    ProgressMeter(std::int64_t totalBytes, const Progress& progress)
        : m_denominator(std::max<std::int64_t>(2 * totalBytes, 1)), m_progress(progress) {}

    void advance(std::int64_t bytes) {
        m_done += bytes;
        if (m_progress)
            m_progress(std::min(static_cast<double>(m_done) / static_cast<double>(m_denominator), 1.0));
    }

private:
    std::int64_t m_denominator;
    std::int64_t m_done = 0;
    const Progress& m_progress;
};

void throwIfCancelled(const CancelCheck& cancelled) {
    if (cancelled && cancelled())
        throw KivCancelled();
}

std::uint32_t crcOf(const char* data, std::int64_t size, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

// What the first pass learnt of a part; the second pass must write exactly these bytes.
struct PartDigest {
    QString sha256;
    std::uint32_t crc = 0;
};

void openForReading(QFile& file) {
    // Unbuffered: the 1 MiB chunks go straight into our buffer, without Qt's own copy.
    // The reasons are the system's, in Russian: QFile's errorString() would be Qt's English. errno
    // is cleared first, so that a part Qt refused by itself (a folder) is not blamed on an older
    // error.
    errno = 0;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const int error = errno;
        throw UserError(openFailedMessage(file.fileName(), qtReadFailureReason(file.fileName(), error)));
    }
}

// Reads the next chunk into `buffer`; 0 at the end of the file.
qint64 readChunk(QFile& file, QByteArray& buffer) {
    errno = 0;
    const qint64 n = file.read(buffer.data(), buffer.size());
    if (n < 0) {
        const int error = errno;
        throw UserError(readFailedMessage(file.fileName(), qtReadFailureReason(file.fileName(), error)));
    }
    return n;
}

PartDigest digestPart(const KivSource& source, std::int64_t size, QByteArray& buffer, ProgressMeter& meter,
                      const CancelCheck& cancelled) {
    Sha256 sha;
    PartDigest digest;
    throwIfCancelled(cancelled);
    if (source.bytes()) {
        const QByteArray& bytes = *source.bytes();
        sha.addData(bytes);
        digest.crc = crcOf(bytes.constData(), bytes.size());
        meter.advance(bytes.size());
    } else {
        QFile file(*source.filePath());
        openForReading(file);
        std::int64_t done = 0;
        for (;;) {
            const qint64 n = readChunk(file, buffer);
            if (n == 0)
                break;
            done += n;
            // A file still being written would otherwise be read for as long as it grows.
            if (done > size)
                throw KivPackageException(KivProblem::changedOnDisk, changedMessage(file.fileName()));
            sha.addData(QByteArrayView(buffer.constData(), n));
            digest.crc = crcOf(buffer.constData(), n, digest.crc);
            meter.advance(n);
            throwIfCancelled(cancelled);
        }
        if (done != size)
            throw KivPackageException(KivProblem::changedOnDisk, changedMessage(file.fileName()));
    }
    digest.sha256 = sha.hexResult();
    return digest;
}

// Copies a part into its entry. The file is read a second time, so the bytes that reach the
// package are checked against the CRC and size of the bytes that were hashed: a file changed in
// between would otherwise be packed under a digest that does not match it.
void copyPart(ZipWriter& zip, const KivSource& source, std::int64_t size, const PartDigest& digest,
              QByteArray& buffer, ProgressMeter& meter, const CancelCheck& cancelled) {
    const auto method =
        kivIsAudioRole(source.role()) ? ZipWriter::Method::stored : ZipWriter::Method::deflated;
    throwIfCancelled(cancelled);
    zip.beginEntry(source.path().toLatin1(), method, digest.crc, size);
    if (source.bytes()) {
        zip.write(source.bytes()->constData(), source.bytes()->size());
        meter.advance(source.bytes()->size());
        // Bytes in memory are the ones hashed: implicitly shared and never written to.
        [[maybe_unused]] const bool same = zip.endEntry();
        Q_ASSERT(same);
        return;
    }
    QFile file(*source.filePath());
    openForReading(file);
    std::int64_t done = 0;
    bool grew = false;
    for (;;) {
        const qint64 n = readChunk(file, buffer);
        if (n == 0)
            break;
        if (done + n > size) {
            grew = true;
            break;
        }
        zip.write(buffer.constData(), n);
        done += n;
        meter.advance(n);
        throwIfCancelled(cancelled);
    }
    if (!zip.endEntry() || grew)
        throw KivPackageException(KivProblem::changedOnDisk, changedMessage(file.fileName()));
}

} // namespace

void writeSync(const QString& outputPath, const KivManifest& head, const QList<KivSource>& sources,
               const QDateTime& modified, const Progress& progress, const CancelCheck& cancelled) {
    const std::vector<std::int64_t> sizes = validate(sources);
    std::int64_t total = 0;
    for (std::int64_t size : sizes)
        total += size;
    if (total > kMaxTotalBytes)
        throw KivPackageException(KivProblem::tooBig, totalTooBigMessage());

    ProgressMeter meter(total, progress);
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);

    std::vector<PartDigest> digests;
    digests.reserve(sizes.size());
    QList<KivFileEntry> entries;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const KivSource& source = sources[i];
        digests.push_back(digestPart(source, sizes[static_cast<std::size_t>(i)], buffer, meter, cancelled));
        entries.append(KivFileEntry{source.path(), source.role(), source.name(), source.volume(),
                                    digests.back().sha256});
    }

    const std::string manifestText =
        head.withFiles(entries).toJson().dump(2, ' ', false, Json::error_handler_t::replace);
    const auto manifestSize = static_cast<std::int64_t>(manifestText.size());

    ZipWriter zip(outputPath, modified);
    zip.beginEntry(kManifestName, ZipWriter::Method::deflated, crcOf(manifestText.data(), manifestSize),
                   manifestSize);
    zip.write(manifestText.data(), manifestSize);
    [[maybe_unused]] const bool same = zip.endEntry();
    Q_ASSERT(same);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        const auto index = static_cast<std::size_t>(i);
        copyPart(zip, sources[i], sizes[index], digests[index], buffer, meter, cancelled);
    }
    zip.finish();
}

} // namespace kiv::KivWriter
