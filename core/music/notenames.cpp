/*
 * Names notes and does pitch arithmetic on MIDI numbers. pitchClassOf gives the class that
 * midiName and isBlackKey read, and semitoneDistance folds a difference into one octave with a
 * modulo that is never negative.
 */
#include "notenames.h"

#include "core/base/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kiv {

namespace {

// Floating-point modulo that is never negative.
double positiveMod(double x, double m) {
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

} // namespace

QString midiName(int midi) {
    static const std::array<const char*, 12> kNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                       "F#", "G",  "G#", "A",  "A#", "B"};
    // C++ division drops the fraction, as the octave rule wants (so -1 is "B-1", not "B-2").
    const int octave = midi / 12 - 1;
    return QLatin1String(kNames[std::size_t(pitchClassOf(midi))]) + QString::number(octave);
}

int pitchClassOf(int midi) {
    // C++ % keeps the dividend's sign, so -1 % 12 is -1; adding 12 and applying % again gives 11.
    return ((midi % 12) + 12) % 12;
}

bool isBlackKey(int midi) {
    switch (pitchClassOf(midi)) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
        return true;
    default:
        return false;
    }
}

int nearestMidi(double hz) {
    return static_cast<int>(roundToInt(12.0 * std::log2(hz / 440.0) + 69.0));
}

double semitoneDistance(bool octaveFree, double a, double b) {
    if (!octaveFree)
        return std::fabs(a - b);
    // A tiny negative difference makes the inner modulo return exactly 12.0; adding 12 and taking
    // the modulo again turns that into 0. For 60 against 72.3 the difference is -12.3, and both
    // steps give 11.7.
    const double m = positiveMod(positiveMod(a - b, 12.0) + 12.0, 12.0);
    // The shorter way round the octave, so 11.7 becomes 0.3.
    return std::min(m, 12.0 - m);
}

} // namespace kiv
