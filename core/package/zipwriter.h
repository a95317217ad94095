#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

// The ZIP writer of the song package: regular files only, each stored or raw-deflated at level 6,
// mode 0644, one modification time for all, no folders, no comment, no encryption, no ZIP64.
//
// The caller announces each entry's CRC-32 and size before its data, so every local header carries
// the true CRC and sizes and no data descriptor is needed: readers that stream the file from its
// start accept it as well as those that read the central directory. The compressed size of a deflated
// entry is patched into its local header when the entry ends, which needs a seekable file.
// Sizes and offsets stay below 4 GiB (the package is capped far below that).
//
// One thread at a time. Every failure of the file throws UserError naming the file.
namespace kiv {

class ZipWriter {
public:
    enum class Method { stored, deflated };

    // Creates or replaces the file at `path`. `modified` becomes every entry's DOS date and time,
    // read in its own time spec; DOS time counts in 2-second steps from 1980 to 2107, and times
    // outside that range are clamped to its ends.
    ZipWriter(const QString& path, const QDateTime& modified);
    ~ZipWriter();

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry named `name` (ASCII, "/" between folders) whose data will have the CRC-32
    // `crc` and `size` bytes.
    void beginEntry(const QByteArray& name, Method method, std::uint32_t crc, std::int64_t size);

    // Appends data to the entry begun last.
    void write(const char* data, std::int64_t size);

    // Ends the entry. False when the data written had another CRC or size than announced: the
    // entry's header is then wrong and the package must not be used.
    [[nodiscard]] bool endEntry();

    // Writes the central directory and closes the file.
    void finish();

private:
    class Deflater;

    void put(const char* data, std::int64_t size);
    void putAt(std::int64_t offset, const QByteArray& bytes);
    [[noreturn]] void fail() const;

    QFile m_file;
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    QByteArray m_central;
    int m_entryCount = 0;
    std::int64_t m_offset = 0; // bytes written so far, the offset of the next local header

    // The entry being written.
    bool m_open = false;
    Method m_method = Method::stored;
    std::int64_t m_headerOffset = 0;
    QByteArray m_name;
    std::uint32_t m_announcedCrc = 0;
    std::int64_t m_announcedSize = 0;
    std::uint32_t m_crc = 0;
    std::int64_t m_size = 0;
    std::int64_t m_dataStart = 0;
    std::unique_ptr<Deflater> m_deflater;
};

} // namespace kiv
