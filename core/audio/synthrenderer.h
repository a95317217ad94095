#pragma once

#include "core/audio/guideinstrument.h"
#include "core/music/noteevent.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <span>

// The guide synthesiser: an additive synthesiser that turns a part's notes into the guide melody,
// a complete 16-bit mono PCM WAV file at 44100 Hz held in memory (the plain 44-byte header, then
// the samples).
//
// Units: note times are seconds (NoteEvent::start and end); the output has 44100 samples per
// second, each sample clamped to [-1, 1] and scaled by 32767.
//
// Threads: every function is pure and may run on any thread, several at once (mixNotes on
// disjoint ranges of its sum). renderWav, mixNotes and encodeGuide spread their work over
// QThreadPool::globalInstance() and wait for it; the waiting thread gives its place in the pool
// back while it waits, so calling them from a pool thread (as QtConcurrent::run does) cannot
// starve the pool, even with every thread of the pool rendering.
// Keep it off the UI thread: a 4-minute part is some hundreds of milliseconds of work, spread
// over the cores.
//
// Determinism: the result depends only on the arguments, never on the number of threads. Each
// sounding note contributes a run of samples computed on its own, in double; the contributions
// are added into one float buffer in list order, and the peak limiter then scales the whole. A
// note's contribution depends only on the note (after `speed`), the instrument and the guide
// length N, at which it is cut; contributions could therefore be kept between renders while
// those stay the same, but the limiter must always see the full sum.
namespace kiv::SynthRenderer {

inline constexpr int kSampleRate = 44100;      // Hz, of every guide and wrapped take
inline constexpr double kDefaultSpeed = 1.0;   // tempo factor
inline constexpr double kDefaultTailSec = 0.3; // silence after the last note ends

// The guide of `notes` in `instrument`'s timbre. `speed` is a tempo factor: every note's start
// and end are divided by it (2.0 plays twice as fast); it is positive. `tailSec` of silence
// follows the end of the last note.
//
// No notes: a 44-byte file with no samples. Otherwise N = ceil((max(0, latest end) + tailSec)
// x 44100) samples. Silent notes are not sounded; a note sounds from floor(start x 44100) up to,
// not including, floor(end x 44100) and never rings into the tail; a note that starts before 0
// sounds from 0 on; overlapping notes add up. A peak above 0.9 scales the whole guide down to
// exactly 0.9. A note with a NaN or infinite start or end is not sounded.
//
// Throws WavFormatException when N would not fit a WAV file, or is not finite (an infinite end,
// a speed of 0), before anything is allocated.
QByteArray renderWav(std::span<const NoteEvent> notes, GuideInstrument instrument,
                     double speed = kDefaultSpeed, double tailSec = kDefaultTailSec);

// --- The render in its three steps, for a caller that keeps the unlimited sum of an earlier
// render and redoes only the samples that an edit touched: renderWav is guideLength, mixNotes over
// [0, N) into a zeroed buffer, then encodeGuide, and any other split of [0, N) into ranges mixed
// into zeroed parts of that buffer gives the same file.

// Samples [first, stop) of a guide: empty when first >= stop.
struct SampleRange {
    std::int64_t first = 0;
    std::int64_t stop = 0;
    bool operator==(const SampleRange&) const = default;
};

// N of renderWav for these notes: 0 for no notes. Throws as renderWav does.
std::int64_t guideLength(std::span<const NoteEvent> notes, double speed = kDefaultSpeed,
                         double tailSec = kDefaultTailSec);

// Where `note` sounds in a guide of `length` samples; empty when it is not sounded.
SampleRange noteSamples(const NoteEvent& note, double speed, std::int64_t length);

// Adds to sum[j - from], for every sample j in [from, to) of a guide of `length` samples, the
// contribution of each note of `notes` that sounds at j, in list order. A note that sounds
// partly inside the range is still rendered whole.
void mixNotes(std::span<const NoteEvent> notes, GuideInstrument instrument, double speed, std::int64_t length,
              std::int64_t from, std::int64_t to, float* sum);

// The WAV file of an unlimited sum of N samples: the peak limiter, then the 16-bit encoding.
QByteArray encodeGuide(std::span<const float> sum);

// A mono 44100 Hz WAV file whose data chunk holds `pcm`, 16-bit little-endian samples as they
// stand; an odd trailing byte is dropped. The recorded voice take is wrapped with it.
QByteArray wrapPcm16(QByteArrayView pcm);

} // namespace kiv::SynthRenderer
