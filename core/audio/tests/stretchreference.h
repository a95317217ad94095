#pragma once

#include "core/audio/audiostretch.h"

#include <vector>

namespace kiv::testing {

// The time stretch and resampler written out plainly, one frame, candidate and sample after
// another, from the description of the algorithm: the plan, the WSOLA offset search, the
// overlap-add, the sinc resampler, the fit to length, the fades and the peak limiter. The
// precision the algorithm leaves open is chosen once, here and in the real code alike: the scores'
// sums and the overlap-add buffers are double, summed in the order of their index; the resampler's
// table is computed and normalised in double and rounded to float; its 32-tap sum is double, as
// eight partial sums over the taps l, l + 8, l + 16, l + 24, combined as
// ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)). AudioStretch::process must give the same
// result bit for bit; the benchmark measures it against this.
//
// `channels` holds the input channels; `mono` is the analysis signal when there are several.
StretchResult referenceStretch(const StretchPlan& plan, const std::vector<std::vector<float>>& channels,
                               const std::vector<float>& mono, int sampleRate);

} // namespace kiv::testing
