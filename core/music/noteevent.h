#pragma once

#include <QString>

#include <optional>

namespace kiv {

// One note in seconds: the common note type of playback, scoring and drawing. A value; every
// producer in this system makes notes with the three flags false and `cents` 0, and every reader
// still honours them.
struct NoteEvent {
    int midi = 60;                   // MIDI note number (60 = C4, 69 = A4 = 440 Hz)
    double start = 0;                // onset, seconds from the start of the song
    double end = 0;                  // end, seconds; producers make it greater than `start`
    bool silent = false;             // the guide does not sound it; cues pass over it
    bool notSung = false;            // accompaniment: not judged, not folded, drawn dim without label
    bool vibrato = false;            // the guide adds vibrato
    std::optional<QString> syllable; // the lyric syllable; "-" continues the previous one
    double cents = 0;                // pitch offset of the guide tone

    // A copy with start and end divided by a tempo factor (2.0: twice as early, half as long).
    NoteEvent scaled(double factor) const {
        NoteEvent copy = *this;
        copy.start = start / factor;
        copy.end = end / factor;
        return copy;
    }

    bool operator==(const NoteEvent&) const = default;
};

} // namespace kiv
