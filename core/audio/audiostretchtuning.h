#pragma once

#include "core/audio/audiostretch.h"

// How AudioStretch::process spreads its work, for the tests and benchmarks that check that the
// result does not depend on it. Not for the program: process() picks these itself.
namespace kiv::AudioStretch {

struct Tuning {
    int threads = 0;     // threads taking part, the caller's included; 0: the machine's, at most 8
    int vectorLanes = 0; // doubles per vector in the offset search (8, 4 or 2); 0: the widest
                         // that the processor has
    // Whether the search may spread each frame's scores over the threads, as long as they are
    // not preempted too often; otherwise the caller scores every frame alone while the other
    // threads prepare the next batch of frames.
    bool splitFrames = true;
};

// The widest vector the processor offers to the offset search, in doubles: 8, 4 or 2.
int widestVectorLanes();

// AudioStretch::process with the work spread as `tuning` says; a lane count wider than the
// processor has is narrowed to widestVectorLanes().
StretchResult processTuned(const Tuning& tuning, int channelCount, const ProgressFn& onProgress,
                           const StretchPlan& plan, const ChannelFn& channelAt, const MonoFn& mono,
                           int sampleRate);

} // namespace kiv::AudioStretch
