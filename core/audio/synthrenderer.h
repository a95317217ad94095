#pragma once

#include "core/audio/guideinstrument.h"
#include "core/music/noteevent.h"

#include <QByteArray>
#include <QByteArrayView>

#include <span>

// The guide synthesiser: an additive synthesiser that turns a part's notes into the guide melody,
// a complete 16-bit mono PCM WAV file at 44100 Hz held in memory (the plain 44-byte header, then
// the samples).
//
// Units: note times are seconds (NoteEvent::start and end); the output has 44100 samples per
// second, each sample clamped to [-1, 1] and scaled by 32767.
//
// Threads: both functions are pure and may run on any thread, several at once. renderWav spreads
// its notes over QThreadPool::globalInstance() and waits for them; the waiting thread takes
// jobs itself, so calling it from a pool thread (as QtConcurrent::run does) cannot starve it.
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

// A mono 44100 Hz WAV file whose data chunk holds `pcm`, 16-bit little-endian samples as they
// stand; an odd trailing byte is dropped. The recorded voice take is wrapped with it.
QByteArray wrapPcm16(QByteArrayView pcm);

} // namespace kiv::SynthRenderer
