#pragma once

#include "core/audio/audiostretch.h"

#include <cstdint>
#include <span>
#include <vector>

// How AudioStretch::process spreads its work, for the tests and benchmarks that check that the
// result does not depend on it. Not for the program: process() picks these itself.
namespace kiv::AudioStretch {

struct Tuning {
    int threads = 0;     // threads taking part, the caller's included; 0: one per core that the
                         // process may use, at most 8
    int vectorLanes = 0; // doubles per vector in the offset search (8, 4 or 2); 0: the widest
                         // that the processor has
    // Whether the search may spread each frame's scores over three or more threads, as long as
    // they are not preempted too often; otherwise (and always with two) the caller scores every
    // frame alone while the other threads prepare the next batch of frames.
    bool splitFrames = true;
};

// The widest vector the processor offers to the offset search, in doubles: 8, 4 or 2.
int widestVectorLanes();

// The scores that the offset search gives the candidates of one frame, through the kernels of
// `vectorLanes` doubles (narrowed as in Tuning): against the reference window at `ref` of the
// analysis signal x, the half-resolution score of every coarse candidate lo, lo + 4, ... <= hi
// (at most 513), and the full-resolution score of the fine candidates fineFrom ... fineFrom + 8,
// those <= hi. Throws std::invalid_argument when a candidate reads outside x.
struct FrameScores {
    std::vector<double> coarse;
    std::vector<double> fine;
};
FrameScores frameScores(int vectorLanes, std::span<const float> x, std::int64_t ref, std::int64_t lo,
                        std::int64_t hi, std::int64_t fineFrom);

// The coarse scores that the offset search gave the candidates of each frame it searched, in
// order, when aligning `frames` frames of the analysis signal x for a stretch by `alpha`, with the
// work spread as `tuning` says: against the reference window at `ref`, the half-resolution
// scores of the candidates lo, lo + 4, ... (as frameScores gives them).
struct SearchedFrame {
    std::int64_t ref;
    std::int64_t lo;
    std::vector<double> coarse;
};
std::vector<SearchedFrame> searchedFrames(const Tuning& tuning, std::span<const float> x, double alpha,
                                          std::int64_t frames);

// AudioStretch::process with the work spread as `tuning` says; a lane count wider than the
// processor has is narrowed to widestVectorLanes().
StretchResult processTuned(const Tuning& tuning, int channelCount, const ProgressFn& onProgress,
                           const StretchPlan& plan, const ChannelFn& channelAt, const MonoFn& mono,
                           int sampleRate);
StretchResult processTuned(const Tuning& tuning, int channelCount, std::int64_t length,
                           const ProgressFn& onProgress, const StretchPlan& plan, const ReadFn& read,
                           int sampleRate);

} // namespace kiv::AudioStretch
