#pragma once

#include <cmath>
#include <numbers>

// The arithmetic of the test signals: the tests of the pitch code make sines at the frequency of
// a MIDI pitch.
namespace kiv::testing {

inline constexpr double kTwoPi = 2 * std::numbers::pi;

// The frequency of a MIDI pitch (69 = A4 = 440 Hz), fractional pitches included.
inline double midiHz(double midi) {
    return 440.0 * std::pow(2.0, (midi - 69) / 12);
}

} // namespace kiv::testing
