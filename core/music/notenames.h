#pragma once

#include <QString>

// Pitch arithmetic shared by the screens, the scorer and the harmony code. Pure functions, any
// thread. Pitches are MIDI note numbers (60 = C4, 69 = A4 = 440 Hz), fractional where detected.
namespace kiv {

// The note's name with sharps and its octave: 60 -> "C4", 61 -> "C#4", 0 -> "C-1", 127 -> "G9".
// The octave is midi / 12 with the fraction dropped, minus 1.
QString midiName(int midi);

// A MIDI number's pitch class, 0 (C) to 11 (B), also for negative numbers.
int pitchClassOf(int midi);

// Whether the pitch class of `midi` is a black key of the piano: C#, D#, F#, G# or A#.
bool isBlackKey(int midi);

// The MIDI note nearest to a frequency in Hz: round(12 x log2(hz / 440) + 69), halves away from
// zero (261.63 Hz -> 60). Callers pass a positive frequency; others give a clamped, meaningless
// number rather than undefined behaviour.
int nearestMidi(double hz);

// The distance of two pitches in semitones: |a - b|, or with `octaveFree` the distance of their
// pitch classes, 0 to 6 (60 against 72.3 gives 0.3 octave-free and 12.3 otherwise).
double semitoneDistance(bool octaveFree, double a, double b);

} // namespace kiv
