#pragma once

#include "core/audio/audiostretch.h"

#include <vector>

namespace kiv::testing {

// The time stretch and resampler written out plainly, one frame, candidate and sample after
// another, from the description of the algorithm: the plan, the WSOLA offset search, the
// overlap-add, the sinc resampler, the fit to length, the fades and the peak limiter. Every sum
// is taken in double, in the order of its index. AudioStretch::process must give the same result
// bit for bit; the benchmark measures it against this.
//
// `channels` holds the input channels; `mono` is the analysis signal when there are several.
StretchResult referenceStretch(const StretchPlan& plan, const std::vector<std::vector<float>>& channels,
                               const std::vector<float>& mono, int sampleRate);

} // namespace kiv::testing
