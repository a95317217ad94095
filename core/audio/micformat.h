#pragma once

// The microphone's format as the practice engine and the microphone test take it: 16-bit mono
// samples at 44100 Hz, cut into frames of 2048 samples (4096 bytes, about 46.4 ms) for the pitch
// detector. The recorder is asked for this rate; the frames are what Pcm16Framer cuts.
namespace kiv::micformat {

inline constexpr int kSampleRate = 44100;  // Hz
inline constexpr int kFrameSamples = 2048; // per pitch frame
inline constexpr int kBytesPerSample = 2;  // signed 16-bit little-endian
inline constexpr int kFrameBytes = kFrameSamples * kBytesPerSample;
inline constexpr double kFrameSec = double(kFrameSamples) / kSampleRate;

} // namespace kiv::micformat
