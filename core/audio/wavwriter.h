#pragma once

#include "core/audio/wavformat.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QFile;

namespace kiv {

// Writes a 16-bit PCM WAV file block by block, without holding it whole: the export worker's
// output. The header is written with a data length of 0 on open and again with the final length
// on close. Samples are floating point, nominally in [-1, 1].
//
// One writer belongs to one thread at a time; it is movable, not copyable. File system failures
// throw UserError naming the file and the system's reason; a writer that failed is left for the
// caller to abort(). A writer destroyed without close() or abort() releases its file as it stands:
// its header then says 0 data bytes, which readers take as "to the end of the file".
class WavWriter {
public:
    // Creates or truncates the file and writes the header with a data length of 0.
    // `channels` 1 to 65535 and `sampleRate` at least 1 (std::invalid_argument otherwise).
    static WavWriter open(const QString& path, int channels, int sampleRate);

    WavWriter(WavWriter&&) noexcept;
    WavWriter& operator=(WavWriter&&) noexcept;
    ~WavWriter();

    // Appends `count` frames taken from position `offset` of every channel's samples. Each sample
    // x becomes round(x * 32768), halves away from zero, clamped to -32768..32767; NaN becomes 0.
    // Nothing is written when the call fails:
    // - `channelSamples` must hold exactly channels() arrays (std::invalid_argument, Russian text);
    // - offset and count must lie within every array (std::out_of_range);
    // - the data must stay within what a WAV file holds (WavFormatException).
    void writeFrames(std::span<const std::vector<float>> channelSamples, std::int64_t offset,
                     std::int64_t count);

    // The bytes that writeFrames(channelSamples, offset, count) would append to a writer of
    // channelSamples.size() channels, into `bytes` (resized, its memory reused), with the same
    // checks (and std::invalid_argument for a channel count outside 1 to 65535). Touches no
    // writer, so it may run on another thread while a writer writes earlier frames.
    static void encodeFrames(std::span<const std::vector<float>> channelSamples, std::int64_t offset,
                             std::int64_t count, std::vector<char>& bytes);
    // Appends frames that encodeFrames made for this writer's channel count: whole frames only
    // (std::invalid_argument), within what a WAV file holds (WavFormatException).
    void writeEncoded(std::span<const char> bytes);

    // Rewrites the header with the final data length and closes the file. A second call does
    // nothing. When the rewrite fails, the file is closed and the failure propagates.
    void close();

    // Closes the file if it is still open and deletes it, ignoring any error; also after close().
    void abort();

    const QString& path() const { return m_path; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    std::int64_t dataBytes() const { return m_dataBytes; } // sample bytes written so far
    bool closed() const { return m_closed; }

private:
    WavWriter(QString path, std::unique_ptr<QFile> file, int channels, int sampleRate);

    QString m_path;
    std::unique_ptr<QFile> m_file;
    int m_sampleRate = 0;
    int m_channels = 0;
    std::int64_t m_dataBytes = 0;
    bool m_closed = false;
    // Reused for every block of writeFrames: the frames' bytes.
    std::vector<char> m_block;
};

} // namespace kiv
