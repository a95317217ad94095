#include "zipwriter.h"

#include "core/base/filewriting.h"
#include "core/base/usererror.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cerrno>
#include <zlib.h>

namespace kiv {

namespace {

// Signatures and fixed values of the ZIP format (APPNOTE 4.3.7, 4.3.12, 4.3.16).
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfCentralSignature = 0x06054b50;
constexpr std::uint16_t kVersionStored = 10;   // 1.0: stored files
constexpr std::uint16_t kVersionDeflated = 20; // 2.0: deflate
// Made by Unix (3) with 2.0, so that readers take the upper external attribute bytes as a mode.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;
constexpr std::uint32_t kRegularFileMode0644 = 0100644;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Offset of the compressed size inside a local header.
constexpr std::int64_t kLocalCompressedSizeOffset = 18;
// Deflate level 6 is zlib's default balance; the phone reader expects nothing else.
constexpr int kDeflateLevel = 6;
// Negative window bits ask zlib for raw deflate without its own header, as ZIP stores it.
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemLevel = 8;

void putLe16(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
}

void putLe32(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// The DOS date and time of `moment`, clamped into what the format can hold.
std::pair<std::uint16_t, std::uint16_t> dosDateTime(const QDateTime& moment) {
    const QDate date = moment.date();
    const QTime time = moment.time();
    if (!moment.isValid() || date.year() < 1980)
        return {(1 << 5) | 1, 0}; // 1980-01-01 00:00:00
    if (date.year() > 2107)
        return {((2107 - 1980) << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};
    const auto dosDate =
        static_cast<std::uint16_t>(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    // Seconds are kept in 2-second steps; an odd second rounds down, as every ZIP tool does.
    const auto dosTime =
        static_cast<std::uint16_t>((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    return {dosDate, dosTime};
}

} // namespace

// One zlib raw-deflate stream, reset for every entry.
class ZipWriter::Deflater {
public:
    Deflater() {
        if (deflateInit2(&m_stream, kDeflateLevel, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw UserError(QStringLiteral("Не хватило памяти для сжатия файла."));
    }
    ~Deflater() { deflateEnd(&m_stream); }

    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void reset() { deflateReset(&m_stream); }

    // Feeds `size` bytes (Z_FINISH with none to end the stream) and hands every full or final
    // piece of output to `sink`.
    template <typename Sink> void feed(const char* data, std::int64_t size, int flush, Sink&& sink) {
        // avail_in is 32 bits wide; callers pass at most a few MiB, but never trust that here.
        constexpr std::int64_t kMaxPiece = std::int64_t{1} << 30;
        do {
            const std::int64_t piece = std::min(size, kMaxPiece);
            const bool last = piece == size;
            m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            m_stream.avail_in = static_cast<uInt>(piece);
            const int mode = last ? flush : Z_NO_FLUSH;
            int result = Z_OK;
            do {
                m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
                m_stream.avail_out = static_cast<uInt>(m_out.size());
                result = deflate(&m_stream, mode);
                const auto produced = static_cast<std::int64_t>(m_out.size() - m_stream.avail_out);
                if (produced > 0)
                    sink(m_out.data(), produced);
                if (result == Z_STREAM_ERROR)
                    throw UserError(QStringLiteral("Не удалось сжать файл."));
            } while (mode == Z_FINISH ? result != Z_STREAM_END : m_stream.avail_out == 0);
            data += piece;
            size -= piece;
        } while (size > 0);
    }

private:
    z_stream m_stream{};
    std::array<char, std::size_t{256} * 1024> m_out{};
};

ZipWriter::ZipWriter(const QString& path, const QDateTime& modified) : m_file(path) {
    // Unbuffered: parts arrive in 1 MiB chunks, which go to the file without another copy. Every
    // call on the file clears errno first, so that a file Qt refused by itself (a device it cannot
    // seek) is not blamed on an older error.
    errno = 0;
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const int error = errno;
        throw UserError(QStringLiteral("Не удалось создать файл «%1»: %2")
                            .arg(QDir::toNativeSeparators(path), qtWriteFailureReason(path, error)));
    }
    const auto [dosDate, dosTime] = dosDateTime(modified);
    m_dosDate = dosDate;
    m_dosTime = dosTime;
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::beginEntry(const QByteArray& name, Method method, std::uint32_t crc, std::int64_t size) {
    Q_ASSERT(!m_open);
    m_open = true;
    m_method = method;
    m_name = name;
    m_announcedCrc = crc;
    m_announcedSize = size;
    m_crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    m_size = 0;
    m_headerOffset = m_offset;

    const bool deflated = method == Method::deflated;
    QByteArray header;
    putLe32(header, kLocalHeaderSignature);
    putLe16(header, deflated ? kVersionDeflated : kVersionStored);
    putLe16(header, 0); // flags: no data descriptor, no encryption, normal compression
    putLe16(header, deflated ? kMethodDeflated : kMethodStored);
    putLe16(header, m_dosTime);
    putLe16(header, m_dosDate);
    putLe32(header, crc);
    // A stored entry's compressed size is its size; a deflated one's is patched in endEntry.
    putLe32(header, deflated ? 0 : static_cast<std::uint32_t>(size));
    putLe32(header, static_cast<std::uint32_t>(size));
    putLe16(header, static_cast<std::uint16_t>(name.size()));
    putLe16(header, 0); // no extra field
    header.append(name);
    put(header.constData(), header.size());
    m_dataStart = m_offset;

    if (deflated) {
        if (!m_deflater)
            m_deflater = std::make_unique<Deflater>();
        else
            m_deflater->reset();
    }
}

void ZipWriter::write(const char* data, std::int64_t size) {
    Q_ASSERT(m_open);
    m_crc = static_cast<std::uint32_t>(
        crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
    m_size += size;
    if (m_method == Method::stored) {
        put(data, size);
        return;
    }
    m_deflater->feed(data, size, Z_NO_FLUSH, [this](const char* out, std::int64_t n) { put(out, n); });
}

bool ZipWriter::endEntry() {
    Q_ASSERT(m_open);
    m_open = false;
    const bool deflated = m_method == Method::deflated;
    if (deflated)
        m_deflater->feed(nullptr, 0, Z_FINISH, [this](const char* out, std::int64_t n) { put(out, n); });
    const auto compressedSize = static_cast<std::uint32_t>(m_offset - m_dataStart);
    if (deflated) {
        QByteArray patch;
        putLe32(patch, compressedSize);
        putAt(m_headerOffset + kLocalCompressedSizeOffset, patch);
    }

    putLe32(m_central, kCentralHeaderSignature);
    putLe16(m_central, kVersionMadeBy);
    putLe16(m_central, deflated ? kVersionDeflated : kVersionStored);
    putLe16(m_central, 0);
    putLe16(m_central, deflated ? kMethodDeflated : kMethodStored);
    putLe16(m_central, m_dosTime);
    putLe16(m_central, m_dosDate);
    putLe32(m_central, m_announcedCrc);
    putLe32(m_central, compressedSize);
    putLe32(m_central, static_cast<std::uint32_t>(m_announcedSize));
    putLe16(m_central, static_cast<std::uint16_t>(m_name.size()));
    putLe16(m_central, 0); // extra field
    putLe16(m_central, 0); // comment
    putLe16(m_central, 0); // disk number
    putLe16(m_central, 0); // internal attributes: binary
    putLe32(m_central, kRegularFileMode0644 << 16);
    putLe32(m_central, static_cast<std::uint32_t>(m_headerOffset));
    m_central.append(m_name);
    ++m_entryCount;

    return m_crc == m_announcedCrc && m_size == m_announcedSize;
}

void ZipWriter::finish() {
    Q_ASSERT(!m_open);
    const std::int64_t centralOffset = m_offset;
    QByteArray end = m_central;
    putLe32(end, kEndOfCentralSignature);
    putLe16(end, 0); // this disk
    putLe16(end, 0); // disk of the central directory
    putLe16(end, static_cast<std::uint16_t>(m_entryCount));
    putLe16(end, static_cast<std::uint16_t>(m_entryCount));
    putLe32(end, static_cast<std::uint32_t>(m_central.size()));
    putLe32(end, static_cast<std::uint32_t>(centralOffset));
    putLe16(end, 0); // no comment
    put(end.constData(), end.size());
    errno = 0;
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        fail();
}

void ZipWriter::put(const char* data, std::int64_t size) {
    errno = 0;
    if (m_file.write(data, size) != size)
        fail();
    m_offset += size;
}

void ZipWriter::putAt(std::int64_t offset, const QByteArray& bytes) {
    errno = 0;
    if (!m_file.seek(offset) || m_file.write(bytes) != bytes.size() || !m_file.seek(m_offset))
        fail();
}

void ZipWriter::fail() const {
    const int error = errno;
    throw UserError(QStringLiteral("Не удалось записать файл «%1»: %2")
                        .arg(QDir::toNativeSeparators(m_file.fileName()),
                             qtWriteFailureReason(m_file.fileName(), error)));
}

} // namespace kiv
