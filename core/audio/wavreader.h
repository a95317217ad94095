#pragma once

#include "core/audio/wavformat.h"

#include <QString>

#include <cstdint>
#include <span>
#include <vector>

// Reads 16-bit PCM WAV files: their facts, and their samples as floating point in [-1, 1).
//
// A file is never held whole: samples are read through one buffer of at most 65,536 frames
// (1 MiB), reused for every block. Synchronous; every function may run on any thread (the octave
// analysis and the export worker call them off the UI thread).
//
// Failures: a file the system cannot use throws WavFormatException with its Russian message; a
// file that cannot be opened or read throws UserError naming the file and the system's reason.
namespace kiv::WavReader {

// Parses the chunks of the file at `path`. Only integer PCM with 16 bits per sample is accepted,
// plain or extensible. A data chunk whose size is 0 or reaches past the end of the file (a stream
// written without its final size) holds the rest of the file.
WavInfo readInfo(const QString& path);

// Whether the data chunk's own size field promises more bytes than the file holds after it: a
// file that lost its end after it was written whole, which readInfo takes to hold the rest of
// itself. A size of 0 promises nothing. Throws as readInfo does.
bool isTruncated(const QString& path);

// One value per frame: the mean of the frame's channels, each as its 16-bit value / 32768.
// Frames that a truncated file does not hold are 0.
std::vector<float> readMono(const QString& path, const WavInfo& info);

// One channel (0 to channels - 1), each sample as its 16-bit value / 32768. Any other channel
// throws std::out_of_range before the file is opened.
std::vector<float> readChannel(const QString& path, const WavInfo& info, int channel);

// Frames [first, first + into.size()) of one channel, as readChannel gives them, or of the mono
// mix as readMono gives it for channel -1, into `into`: a block of a file too long to hold
// whole. Frames past the data's end (or a truncated file's) are 0. Any other channel, or a
// negative first frame, throws std::out_of_range before the file is opened.
void readInto(const QString& path, const WavInfo& info, int channel, std::int64_t first,
              std::span<float> into);

} // namespace kiv::WavReader
