#pragma once

#include "core/audio/yindetector.h"

#include <span>

namespace kiv::testing {

// The YIN steps written out plainly, one lag after another over all W - 1 lags, each sum in the
// order of j, then the normalisation, the threshold and the refinement, on the whole frame
// `frame` (frameSize values). YinDetector must give the same result bit for bit. The benchmark
// measures the detector against it.
YinResult referenceYin(std::span<const double> frame, double sampleRate);

} // namespace kiv::testing
