#pragma once

#include "core/base/usererror.h"

#include <array>
#include <cstdint>

// The one WAV form this system reads and writes: 16-bit signed integer PCM, little-endian,
// channels interleaved by frame.
namespace kiv {

// A WAV file the system cannot use, or cannot write, with the Russian message shown to the user.
class WavFormatException : public UserError {
public:
    using UserError::UserError;
};

// The facts of a readable WAV file, as WavReader::readInfo found them.
struct WavInfo {
    int sampleRate = 0;          // Hz, never 0
    int channels = 0;            // at least 1
    int bitsPerSample = 16;      // always 16
    std::int64_t dataOffset = 0; // file offset of the first sample byte
    std::int64_t dataBytes = 0;  // length of the sample data in bytes

    // Whole frames of the data; a trailing partial frame does not count.
    std::int64_t frames() const { return dataBytes / (static_cast<std::int64_t>(channels) * 2); }

    bool operator==(const WavInfo&) const = default;
};

// The failure of a writer whose data would no longer fit a WAV file:
// "Результат не помещается в WAV (больше 4 ГБ)".
WavFormatException wavTooLongError();

// The plain header in front of the samples: RIFF, a 16-byte "fmt " chunk, and the "data" chunk
// header.
inline constexpr int kWavHeaderBytes = 44;

// The largest data length whose RIFF size (data + 36) still fits the header's 32-bit field.
inline constexpr std::int64_t kWavMaxDataBytes = 0xFFFFFFFFLL - 36;

// The 44-byte header of a 16-bit PCM file holding `dataBytes` bytes of samples. Both writers of the
// system (the block-wise file writer and the in-memory guide and take wrapping) use it.
// `channels` 1 to 65535, `sampleRate` at least 1, `dataBytes` at most kWavMaxDataBytes.
std::array<char, kWavHeaderBytes> pcm16WavHeader(int channels, int sampleRate, std::int64_t dataBytes);

} // namespace kiv
