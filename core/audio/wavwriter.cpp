#include "core/audio/wavwriter.h"

#include "core/base/filewriting.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kiv {

namespace {

// Frames per block, and the byte cap of the block buffer: 32,768 frames of up to 8 channels.
constexpr std::int64_t kFramesPerBlock = 32768;
constexpr std::int64_t kBlockBytes = kFramesPerBlock * 8 * 2;

// Called right after the failed call, whose errno it reads: the system's reason in Russian, where
// QFile's errorString() would be Qt's English.
[[noreturn]] void throwFileError(const QFile& file) {
    const int error = errno;
    throw UserError(QStringLiteral("Не удалось записать файл %1: %2")
                        .arg(QDir::toNativeSeparators(file.fileName()), fileErrorReason(error)));
}

void writeAll(QFile& file, const char* data, qint64 size) {
    if (file.write(data, size) != size)
        throwFileError(file);
}

// roundToInt(x * 32768, -32768, 32767): halves away from zero, clamped, NaN as 0. Both forms
// below give that value for every float (checked over all 2^32 of them) without a library call
// per sample: the clamped product is cut towards zero, which is exact, and the rest decides the
// rounding.
inline qint16 pcm16(float x) {
    const double v = double(x) * 32768.0;
    const double c = v != v ? 0.0 : std::clamp(v, -32768.0, 32767.0);
    const auto t = static_cast<std::int32_t>(c);
    const double rest = c - t;
    return static_cast<qint16>(t + (rest >= 0.5) - (rest <= -0.5));
}

#if defined(__SSE2__)
// pcm16 of four samples in SSE2, which every x86-64 processor has: the clamp by max and min, NaN
// to 0 by an ordered comparison, the rounding by comparison masks (-1 for true).
inline void pcm16x4(const float* in, qint16* out) {
    const __m128 f = _mm_loadu_ps(in);
    const __m128d scale = _mm_set1_pd(32768.0);
    const __m128d lo = _mm_set1_pd(-32768.0);
    const __m128d hi = _mm_set1_pd(32767.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d minusHalf = _mm_set1_pd(-0.5);
    __m128i rounded[2];
    for (int h = 0; h < 2; ++h) {
        const __m128d v = _mm_mul_pd(_mm_cvtps_pd(h ? _mm_movehl_ps(f, f) : f), scale);
        const __m128d c = _mm_and_pd(_mm_min_pd(_mm_max_pd(v, lo), hi), _mm_cmpord_pd(v, v));
        const __m128i t = _mm_cvttpd_epi32(c);
        const __m128d rest = _mm_sub_pd(c, _mm_cvtepi32_pd(t));
        // The 64-bit masks' low halves, in the two lanes of t.
        const __m128i up =
            _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(rest, half)), _MM_SHUFFLE(3, 3, 2, 0));
        const __m128i down =
            _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmple_pd(rest, minusHalf)), _MM_SHUFFLE(3, 3, 2, 0));
        rounded[h] = _mm_add_epi32(_mm_sub_epi32(t, up), down);
    }
    const __m128i four = _mm_unpacklo_epi64(rounded[0], rounded[1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(four, four));
}
#else
inline void pcm16x4(const float* in, qint16* out) {
    for (int k = 0; k < 4; ++k)
        out[k] = pcm16(in[k]);
}
#endif

void writeHeader(QFile& file, int channels, int sampleRate, std::int64_t dataBytes) {
    const auto header = pcm16WavHeader(channels, sampleRate, dataBytes);
    if (!file.seek(0))
        throwFileError(file);
    writeAll(file, header.data(), kWavHeaderBytes);
}

} // namespace

WavWriter::WavWriter(QString path, std::unique_ptr<QFile> file, int channels, int sampleRate)
    : m_path(std::move(path)), m_file(std::move(file)), m_sampleRate(sampleRate), m_channels(channels) {}

WavWriter::WavWriter(WavWriter&&) noexcept = default;
WavWriter& WavWriter::operator=(WavWriter&&) noexcept = default;
WavWriter::~WavWriter() = default;

WavWriter WavWriter::open(const QString& path, int channels, int sampleRate) {
    if (channels < 1 || channels > 65535)
        throw std::invalid_argument("WavWriter: channels must be 1 to 65535");
    if (sampleRate < 1)
        throw std::invalid_argument("WavWriter: sampleRate must be at least 1");
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: the blocks are large already, and a full disk then fails the write that met it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throwFileError(*file);
    try {
        writeHeader(*file, channels, sampleRate, 0);
    } catch (...) {
        // No writer exists yet for the caller to abort: the file it could not start goes here.
        file->close();
        QFile::remove(path);
        throw;
    }
    return WavWriter(path, std::move(file), channels, sampleRate);
}

namespace {

// The checks of writeFrames, in its order, for `count` frames after `dataBytes` bytes of a file of
// `channels` channels.
void checkFrames(std::span<const std::vector<float>> channelSamples, int channels, std::int64_t dataBytes,
                 std::int64_t offset, std::int64_t count) {
    if (channelSamples.size() != static_cast<size_t>(channels))
        throw std::invalid_argument("каналов " + std::to_string(channelSamples.size()) + ", а в файле " +
                                    std::to_string(channels));
    if (offset < 0 || count < 0)
        throw std::out_of_range("WavWriter: negative offset or count");
    if (count > (kWavMaxDataBytes - dataBytes) / (std::int64_t(channels) * 2))
        throw wavTooLongError();
    for (const auto& samples : channelSamples)
        if (static_cast<std::int64_t>(samples.size()) - offset < count)
            throw std::out_of_range("WavWriter: offset + count is past the end of a channel");
}

// The bytes of `frames` frames from position `offset` of every channel, into `bytes`: channel by
// channel, each value into its frame's slot.
void encodeInto(std::span<const std::vector<float>> channelSamples, std::int64_t offset, std::int64_t frames,
                char* bytes) {
    const auto channels = std::int64_t(channelSamples.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* in = channelSamples[size_t(c)].data() + offset;
        char* slot = bytes + 2 * c;
        const std::int64_t stride = 2 * channels;
        std::int64_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            qint16 four[4];
            pcm16x4(in + i, four);
            for (int k = 0; k < 4; ++k)
                qToLittleEndian<qint16>(four[k], slot + (i + k) * stride);
        }
        for (; i < frames; ++i)
            qToLittleEndian<qint16>(pcm16(in[i]), slot + i * stride);
    }
}

} // namespace

void WavWriter::writeFrames(std::span<const std::vector<float>> channelSamples, std::int64_t offset,
                            std::int64_t count) {
    if (m_closed || !m_file)
        throw std::logic_error("WavWriter: writeFrames after close or abort");
    checkFrames(channelSamples, m_channels, m_dataBytes, offset, count);
    const std::int64_t frameBytes = std::int64_t(m_channels) * 2;

    const std::int64_t framesPerBlock =
        std::clamp<std::int64_t>(kBlockBytes / frameBytes, 1, kFramesPerBlock);
    const std::int64_t blockFrames = std::min(count, framesPerBlock);
    m_block.resize(static_cast<size_t>(blockFrames * frameBytes));
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t frames = std::min(framesPerBlock, count - done);
        encodeInto(channelSamples, offset + done, frames, m_block.data());
        writeAll(*m_file, m_block.data(), frames * frameBytes);
        done += frames;
    }
    m_dataBytes += count * frameBytes;
}

void WavWriter::encodeFrames(std::span<const std::vector<float>> channelSamples, std::int64_t offset,
                             std::int64_t count, std::vector<char>& bytes) {
    if (channelSamples.empty() || channelSamples.size() > 65535)
        throw std::invalid_argument("WavWriter: 1 to 65535 channels");
    checkFrames(channelSamples, int(channelSamples.size()), 0, offset, count);
    bytes.resize(static_cast<size_t>(count * std::int64_t(channelSamples.size()) * 2));
    encodeInto(channelSamples, offset, count, bytes.data());
}

void WavWriter::writeEncoded(std::span<const char> bytes) {
    if (m_closed || !m_file)
        throw std::logic_error("WavWriter: writeEncoded after close or abort");
    const auto size = std::int64_t(bytes.size());
    if (size % (std::int64_t(m_channels) * 2) != 0)
        throw std::invalid_argument("WavWriter: bytes of a part of a frame");
    if (size > kWavMaxDataBytes - m_dataBytes)
        throw wavTooLongError();
    writeAll(*m_file, bytes.data(), size);
    m_dataBytes += size;
}

void WavWriter::close() {
    if (m_closed || !m_file)
        return;
    m_closed = true;
    try {
        writeHeader(*m_file, m_channels, m_sampleRate, m_dataBytes);
    } catch (...) {
        m_file->close();
        throw;
    }
    m_file->close();
}

void WavWriter::abort() {
    m_closed = true;
    if (m_file)
        m_file->close();
    QFile::remove(m_path);
}

} // namespace kiv
