#pragma once

// Small notes and sample lists shared by the scoring tests.
#include "core/music/noteevent.h"
#include "core/scoring/difficulty.h"
#include "testsupport/noteevents.h"

#include <QString>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace kiv::testing {

// A sample every 0.01 s from `from` to `to`, both included, at `midi`.
inline std::vector<PitchSample> every10ms(double from, double to, double midi) {
    std::vector<PitchSample> samples;
    for (int i = 0; from + i * 0.01 <= to + 1e-9; ++i)
        samples.push_back({from + i * 0.01, midi, 0.1});
    return samples;
}

// Samples every 0.01 s over [from, to] that are a semitone off, but on `midi` at `onAt`.
inline std::vector<PitchSample> onPitchOnlyAt(double from, double to, int midi, double onAt) {
    std::vector<PitchSample> samples = every10ms(from, to, midi + 1);
    for (PitchSample& s : samples)
        if (std::abs(s.time - onAt) < 1e-9)
            s.midi = midi;
    return samples;
}

inline std::vector<PitchSample> at(std::initializer_list<std::pair<double, double>> timesAndPitches) {
    std::vector<PitchSample> samples;
    for (const auto& [time, midi] : timesAndPitches)
        samples.push_back({time, midi, 0.1});
    return samples;
}

} // namespace kiv::testing
