#pragma once

#include <QString>

#include <span>

namespace kiv {

// The timbre of the synthesised guide. Stored in the settings by its index 0 to 4, the one
// enumeration that is not stored by name.
enum class GuideInstrument { tone, piano, jazzPiano, organ, jazzOrgan };

inline constexpr int kGuideInstrumentCount = 5;

// What each timbre sounds like: the additive recipe of the guide synthesiser.
struct GuideTimbre {
    QString label;                     // the Russian display name
    std::span<const double> harmonics; // amplitude of harmonic 1, 2, 3, ... (k times the note's frequency)
    double decay;                      // per second, exponential after the attack; 0 = sustained
    double detuneCents;                // > 0: a second oscillator bank sounds this much sharper
};

// The fixed record of a timbre. Thread-safe; the reference stays valid for the whole run.
const GuideTimbre& guideTimbre(GuideInstrument instrument);

} // namespace kiv
