#include "core/audio/guideinstrument.h"

#include <array>

namespace kiv {

namespace {

constexpr double kTone[] = {1.0};
constexpr double kPiano[] = {1.0, 0.5, 0.3, 0.18, 0.1, 0.05};
constexpr double kJazzPiano[] = {1.0, 0.6, 0.28, 0.14, 0.06};
constexpr double kOrgan[] = {1.0, 0.45, 0.3, 0.16, 0.1};
// Harmonics 5 and 7 are silent: the drawbar sound of a jazz organ.
constexpr double kJazzOrgan[] = {1.0, 0.7, 0.55, 0.4, 0, 0.25, 0, 0.18};

} // namespace

const GuideTimbre& guideTimbre(GuideInstrument instrument) {
    // In enumeration order; built once, on first use, by whichever thread comes first.
    static const std::array<GuideTimbre, kGuideInstrumentCount> timbres = {{
        {QStringLiteral("Тон"), kTone, 0, 0},
        {QStringLiteral("Пианино"), kPiano, 3.5, 0},
        {QStringLiteral("Джаз-пиано"), kJazzPiano, 2.2, 7},
        {QStringLiteral("Орган (тянущийся)"), kOrgan, 0, 0},
        {QStringLiteral("Джаз-орган"), kJazzOrgan, 0, 4},
    }};
    return timbres[static_cast<size_t>(instrument)];
}

} // namespace kiv
