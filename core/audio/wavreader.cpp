#include "core/audio/wavreader.h"

#include "core/audio/tracksamples.h"
#include "core/base/filewriting.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kiv::WavReader {

namespace {

// The largest "fmt " prefix we look at: the 40 bytes of WAVE_FORMAT_EXTENSIBLE.
constexpr qint64 kFmtBytesRead = 40;
// Frames per read, and the byte cap of the read buffer: 65,536 frames of up to 8 channels. A file
// with more channels reads fewer frames at a time, so a damaged channel count in a header never
// asks for more memory than this.
constexpr qint64 kFramesPerRead = 65536;
constexpr qint64 kReadBufferBytes = kFramesPerRead * 8 * 2;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Called right after the failed call, whose errno it reads: the system's reason in Russian, where
// QFile's errorString() would be Qt's English. Each call on the file clears errno first, so that a
// file Qt refused by itself (a folder, a device it cannot seek) is not blamed on an older error.
[[noreturn]] void throwFileError(const QFile& file) {
    const int error = errno;
    throw UserError(
        QStringLiteral("Не удалось прочитать файл %1: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), qtReadFailureReason(file.fileName(), error)));
}

void openForReading(QFile& file) {
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throwFileError(file);
}

void seekTo(QFile& file, qint64 pos) {
    errno = 0;
    if (!file.seek(pos))
        throwFileError(file);
}

qint64 readSome(QFile& file, char* into, qint64 size) {
    errno = 0;
    const qint64 got = file.read(into, size);
    if (got < 0)
        throwFileError(file);
    return got;
}

// Reads up to `size` bytes at `pos`; a short result means the end of the file.
qint64 readAt(QFile& file, qint64 pos, char* into, qint64 size) {
    seekTo(file, pos);
    return readSome(file, into, size);
}

std::uint16_t u16(const char* at) {
    return qFromLittleEndian<quint16>(at);
}
std::uint32_t u32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}

WavFormatException brokenHeader() {
    return WavFormatException(QStringLiteral("Битый заголовок WAV"));
}

// `declaredBytes`, when given, receives the data chunk's size field as it stands.
WavInfo parse(QFile& file, qint64* declaredBytes = nullptr) {
    const qint64 fileSize = file.size();
    char riff[12];
    if (readAt(file, 0, riff, 12) < 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw WavFormatException(QStringLiteral("Это не WAV-файл"));

    bool haveFmt = false;
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bits = 0;

    qint64 pos = 12;
    while (pos + 8 <= fileSize) {
        char header[8];
        if (readAt(file, pos, header, 8) < 8)
            break;
        const qint64 size = u32(header + 4);
        const qint64 body = pos + 8;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            char fmt[kFmtBytesRead];
            const qint64 got = readAt(file, body, fmt, std::min(size, kFmtBytesRead));
            if (got < 16)
                throw brokenHeader();
            format = u16(fmt);
            channels = u16(fmt + 2);
            sampleRate = u32(fmt + 4);
            bits = u16(fmt + 14);
            // The first two bytes of the sub-format GUID are the plain format code.
            if (format == kFormatExtensible && got >= 26)
                format = u16(fmt + 24);
            haveFmt = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFmt)
                throw WavFormatException(QStringLiteral("В WAV нет описания формата перед данными"));
            if (format != kFormatPcm || bits != 16)
                throw WavFormatException(
                    QStringLiteral("Поддерживается только 16-битный PCM WAV (здесь формат %1, %2 бит)")
                        .arg(format)
                        .arg(bits));
            // A rate above INT_MAX cannot be a real one, and our int field could not hold it.
            if (channels == 0 || sampleRate == 0 || sampleRate > INT_MAX)
                throw brokenHeader();
            WavInfo info;
            info.sampleRate = static_cast<int>(sampleRate);
            info.channels = channels;
            info.bitsPerSample = 16;
            info.dataOffset = body;
            info.dataBytes = size != 0 && body + size <= fileSize ? size : fileSize - body;
            if (declaredBytes)
                *declaredBytes = size;
            return info;
        }
        pos = body + size + (size & 1);
    }
    throw WavFormatException(QStringLiteral("В WAV нет звуковых данных"));
}

// The frame count of `info`, guarded against an info that no reading produced.
qint64 framesOf(const WavInfo& info) {
    if (info.channels < 1)
        throw std::invalid_argument("WavInfo.channels must be at least 1");
    return std::max<qint64>(info.frames(), 0);
}

// Runs `decode(index, frame)` on each whole frame of [first, first + frames) of the data, block
// by block. Frames past the end of a truncated file are never decoded.
template <typename Decode>
void forEachFrame(const QString& path, const WavInfo& info, qint64 first, qint64 frames, Decode decode) {
    const qint64 frameBytes = qint64(info.channels) * 2;
    const qint64 framesPerRead = std::clamp<qint64>(kReadBufferBytes / frameBytes, 1, kFramesPerRead);
    QFile file(path);
    openForReading(file);
    seekTo(file, info.dataOffset + first * frameBytes);
    std::vector<char> buffer(static_cast<size_t>(std::min(frames, framesPerRead) * frameBytes));
    qint64 done = 0;
    while (done < frames) {
        const qint64 wanted = std::min(framesPerRead, frames - done) * frameBytes;
        const qint64 got = readSome(file, buffer.data(), wanted);
        const qint64 whole = got / frameBytes;
        for (qint64 i = 0; i < whole; ++i)
            decode(first + done + i, buffer.data() + i * frameBytes);
        done += whole;
        if (got < wanted)
            break;
    }
}

double sampleAt(const char* frame, int channel) {
    return qFromLittleEndian<qint16>(frame + 2 * channel) / 32768.0;
}

float monoAt(const char* frame, int channels) {
    double sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += sampleAt(frame, c);
    return static_cast<float>(sum / channels);
}

void checkChannel(const WavInfo& info, int channel) {
    if (channel < 0 || channel >= info.channels)
        throw std::out_of_range("channel " + std::to_string(channel) + " is outside 0 to " +
                                std::to_string(info.channels - 1));
}

} // namespace

WavInfo readInfo(const QString& path) {
    QFile file(path);
    openForReading(file);
    return parse(file);
}

bool isTruncated(const QString& path) {
    QFile file(path);
    openForReading(file);
    qint64 declared = 0;
    const WavInfo info = parse(file, &declared);
    return declared > info.dataBytes;
}

std::vector<float> readMono(const QString& path, const WavInfo& info) {
    const qint64 frames = framesOf(info);
    std::vector<float> out = TrackSamples::zeros(frames);
    const int channels = info.channels;
    forEachFrame(path, info, 0, frames, [&](qint64 index, const char* frame) {
        out[static_cast<size_t>(index)] = monoAt(frame, channels);
    });
    return out;
}

std::vector<float> readChannel(const QString& path, const WavInfo& info, int channel) {
    checkChannel(info, channel);
    const qint64 frames = framesOf(info);
    std::vector<float> out = TrackSamples::zeros(frames);
    forEachFrame(path, info, 0, frames, [&](qint64 index, const char* frame) {
        out[static_cast<size_t>(index)] = static_cast<float>(sampleAt(frame, channel));
    });
    return out;
}

void readInto(const QString& path, const WavInfo& info, int channel, std::int64_t first,
              std::span<float> into) {
    if (channel != -1)
        checkChannel(info, channel);
    if (first < 0)
        throw std::out_of_range("WavReader::readInto: a negative first frame");
    std::fill(into.begin(), into.end(), 0.0f);
    const qint64 frames = std::clamp<qint64>(framesOf(info) - first, 0, qint64(into.size()));
    if (frames == 0)
        return;
    const int channels = info.channels;
    forEachFrame(path, info, first, frames, [&](qint64 index, const char* frame) {
        into[static_cast<size_t>(index - first)] =
            channel < 0 ? monoAt(frame, channels) : static_cast<float>(sampleAt(frame, channel));
    });
}

} // namespace kiv::WavReader
