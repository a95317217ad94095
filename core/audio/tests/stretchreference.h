#pragma once

#include "core/audio/audiostretch.h"

#include <cstdint>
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
// The score of candidate c against the reference window at ref: the sum of x[ref + k] x[c + k]
// over k = 0, step, 2 step, ... < 1024, divided by sqrt(the candidate's energy over the same k
// + 1e-9).
double referenceScore(const std::vector<float>& x, std::int64_t ref, std::int64_t c, int step);

// `channels` holds the input channels; `mono` is the analysis signal when there are several.
StretchResult referenceStretch(const StretchPlan& plan, const std::vector<std::vector<float>>& channels,
                               const std::vector<float>& mono, int sampleRate);

} // namespace kiv::testing
