#pragma once

namespace kiv {

// The timbre of the synthesised guide. Stored in the settings by its index 0 to 4, the one
// enumeration that is not stored by name.
enum class GuideInstrument { tone, piano, jazzPiano, organ, jazzOrgan };

inline constexpr int kGuideInstrumentCount = 5;

} // namespace kiv
