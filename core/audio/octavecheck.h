#pragma once

#include "core/music/noteevent.h"

#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <vector>

// The offline octave check: whether a drawn vocal part lies whole octaves away from where a
// recording of the vocal alone sings it. `analyse` tracks the pitch of the whole recording once
// (the expensive step, which the editor runs off the event loop and caches per file); `compare`
// matches that track against the drawn notes on demand (cheap: one binary search per note).
namespace kiv {

// The kept analysis frames of a recording, in time order: the frame's centre in seconds, its
// fractional MIDI pitch 12 x log2(hz / 440) + 69 and its YIN confidence. Immutable; copies share
// the arrays, so a cached track costs nothing to hand out.
class PitchTrack {
public:
    PitchTrack() = default;
    // The three arrays must be equal in length (std::invalid_argument otherwise).
    PitchTrack(std::vector<double> times, std::vector<float> midi, std::vector<float> confidence);

    std::span<const double> times() const {
        return m_data ? std::span<const double>(m_data->times) : std::span<const double>();
    }
    std::span<const float> midi() const {
        return m_data ? std::span<const float>(m_data->midi) : std::span<const float>();
    }
    std::span<const float> confidence() const {
        return m_data ? std::span<const float>(m_data->confidence) : std::span<const float>();
    }
    std::size_t size() const { return m_data ? m_data->times.size() : 0; }
    bool isEmpty() const { return size() == 0; }

    // Equal frame for frame, bit for bit.
    bool operator==(const PitchTrack& other) const;

private:
    struct Data {
        std::vector<double> times;
        std::vector<float> midi;
        std::vector<float> confidence;
    };
    std::shared_ptr<const Data> m_data;
};

enum class OctaveVerdictKind { match, shift, mixed, notEnoughData };

// What `compare` found. Offsets are sung minus drawn in octaves, -2..2: -1 means the voice sings
// an octave below the notes.
struct OctaveVerdict {
    OctaveVerdictKind kind = OctaveVerdictKind::notEnoughData;
    int shiftSemitones = 0;    // 12 x the winning offset for `shift`, else 0
    int totalNotes = 0;        // notes given
    int analysed = 0;          // notes with at least two confident frames in their middle part
    std::map<int, int> counts; // offset -> notes found there within a semitone; offsets that occurred
    std::vector<int>
        mismatched; // indices into the given notes of those counted at a non-zero offset, ascending
    int needed = 0; // classified notes required for a verdict

    int count(int offset) const;
    // The notes counted at any offset.
    int classified() const;

    bool operator==(const OctaveVerdict&) const = default;
};

namespace OctaveCheck {

// The pitch track of `mono` (samples in [-1, 1]) at `sampleRate` Hz. The signal is decimated by
// D = clamp(round(sampleRate / 22050), 1, 8) with block means (no further filtering; 44100 and
// 48000 Hz give D = 2, 96000 Hz gives 4), then YinDetector(1024, sampleRate / D) runs on frames
// of 1024 samples every 512 (23 ms at 22050 Hz) that hold a whole frame. A frame whose RMS is
// under 0.003 is skipped; a frame is kept when it is pitched with 60 < hz < 1200.
//
// Precision: a decimated sample is the float of its block's mean, summed in double; frames and
// their RMS are in double. The result equals the plain one-frame-after-another transcription bit
// for bit: frames are spread over QThreadPool::globalInstance(), a detector per stripe of
// frames, and the stripes joined in order. The calling thread lends its place in the pool while
// it waits, so this may run inside QtConcurrent::run. Synchronous; any thread; a 4-minute song
// is some tens of milliseconds.
PitchTrack analyse(std::span<const float> mono, int sampleRate);

// The decimation factor D and the effective rate sampleRate / D of `analyse`.
int decimationFactor(int sampleRate);
double analysisRate(int sampleRate);

// The verdict of `track` against `notes` (seconds, any order; `mismatched` indexes them). A note
// of positive length counts its frames from start + 0.2 dur up to before end - 0.1 dur with
// confidence > 0.85; with two or more it is analysed, and its median (the mean of the middle two
// for an even count) minus its MIDI number, divided by 12 and rounded half away from zero, is its
// offset k. It is classified at k when |k| <= 2 and the rest lies within a semitone.
// `needed` = max(ceil(0.15 x notes), 12); fewer classified notes give `notEnoughData`. The winner
// is the first of 0, -1, 1, -2, 2 with the strictly largest count: 0 with half the classified
// notes or more is `match`; another offset with 60 % or more and at least three times the
// count at 0 is `shift`; anything else is `mixed`. Cheap; any thread.
OctaveVerdict compare(const PitchTrack& track, std::span<const NoteEvent> notes);

} // namespace OctaveCheck

} // namespace kiv
