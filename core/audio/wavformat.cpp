/*
 * Writes the 44-byte header of a 16-bit PCM WAV file, with each field stored little-endian by
 * small helpers.
 */
#include "core/audio/wavformat.h"

#include <cstring>

namespace kiv {

namespace {

// The least significant byte is written first.
void putU32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putU16(char* at, std::uint16_t value) {
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8);
}

} // namespace

WavFormatException wavTooLongError() {
    return WavFormatException(QStringLiteral("Результат не помещается в WAV (больше 4 ГБ)"));
}

std::array<char, kWavHeaderBytes> pcm16WavHeader(int channels, int sampleRate, std::int64_t dataBytes) {
    const auto frameBytes = static_cast<std::uint32_t>(channels) * 2;
    std::array<char, kWavHeaderBytes> header{};
    char* h = header.data();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data.
    putU32(h + 4, static_cast<std::uint32_t>(dataBytes + 36));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putU32(h + 16, 16);
    putU16(h + 20, 1); // integer PCM
    putU16(h + 22, static_cast<std::uint16_t>(channels));
    putU32(h + 24, static_cast<std::uint32_t>(sampleRate));
    // For example, 44100 Hz stereo gives 44100·4 = 176400 bytes per second.
    putU32(h + 28, static_cast<std::uint32_t>(sampleRate) * frameBytes); // bytes per second
    // The block alignment is the size of one frame, channels·2 bytes, for example 4 for stereo.
    putU16(h + 32, static_cast<std::uint16_t>(frameBytes));
    putU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putU32(h + 40, static_cast<std::uint32_t>(dataBytes));
    return header;
}

} // namespace kiv
