#pragma once

#include "core/audio/octavecheck.h"

#include <span>

namespace kiv::testing {

// The octave check's analysis written out plainly: the block means, then one frame after another
// on the calling thread, each through the plain YIN transcription (referenceYin) over all lags.
// OctaveCheck::analyse must give the same track bit for bit. The benchmark measures against it.
PitchTrack referenceAnalyse(std::span<const float> mono, int sampleRate);

} // namespace kiv::testing
