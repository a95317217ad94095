#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Bakes a new key and a new tempo into decoded audio: the pitch moves by whole semitones and the
// duration is divided by a speed factor, independently of each other. A WSOLA time stretch
// (waveform-similarity overlap-add) changes the duration alone; a windowed-sinc resampler changes
// pitch and duration together. The stretch is aligned once, on a mono analysis signal, and the
// same alignment is applied to every channel, so the channels stay phase-aligned.
namespace kiv {

// A transposition and a tempo factor. Immutable.
class StretchPlan {
public:
    // `speed` is the tempo factor: the output is 1 / speed as long as the input (2.0 halves it).
    // Any value is held; AudioStretch::process accepts only finite speeds above 0.
    StretchPlan(int semitones, double speed) : m_semitones(semitones), m_speed(speed) {}

    int semitones() const { return m_semitones; }
    double speed() const { return m_speed; }

    // 2^(semitones / 12): the frequency factor of the transposition.
    double pitch() const;
    // pitch / speed: how many times longer the WSOLA step makes the signal it stretches, counted
    // on the signal before any resampling.
    double alpha() const;
    // round(n / speed), halves away from zero: the length of every output channel for an input
    // of n samples. Throws std::invalid_argument when the speed is not finite or not above 0, and
    // std::length_error when the result would not be an array length.
    std::int64_t outputLength(std::int64_t n) const;

private:
    int m_semitones;
    double m_speed;
};

// The processed channels and what the final peak limiter did to them. Immutable.
class StretchResult {
public:
    StretchResult(std::vector<std::vector<float>> channels, double gain)
        : m_channels(std::move(channels)), m_gain(gain) {}

    // One array per input channel, in input order, each exactly plan.outputLength(n) samples long,
    // nominally in [-0.99, 0.99] (the limiter's ceiling, as the nearest float).
    const std::vector<std::vector<float>>& channels() const { return m_channels; }
    // The factor every sample was multiplied by so that the peak stays at 0.99, or 1 when no
    // limiting was needed; the attenuation shown to the user is -20 log10(gain) dB.
    double gain() const { return m_gain; }

private:
    std::vector<std::vector<float>> m_channels;
    double m_gain;
};

namespace AudioStretch {

// Reports the overall fraction done, from 0 to 1; may throw to cancel, or be empty.
using ProgressFn = std::function<void(double fraction)>;
// Channel `index` (0 to channelCount - 1) of the input, as float samples.
using ChannelFn = std::function<std::vector<float>(int index)>;
// The mono mix of all channels of the input, one value per frame.
using MonoFn = std::function<std::vector<float>()>;

// Processes `channelCount` channels (at least 1) of `sampleRate` Hz audio by `plan`.
//
// Inputs are fetched lazily, each exactly once: with one channel, channelAt(0), which is also the
// analysis signal; with several, mono() first (its length n is the input length), then
// channelAt(i) in order, each when its turn comes. A channel of another length than n is
// processed as it stands and then cut or padded with zeros to the output length.
//
// Progress: onProgress gets fractions that never decrease, about proportional to the work, and
// exactly 1.0 as its last call. An exception thrown by onProgress (or by channelAt or mono)
// stops the processing and propagates unchanged; nothing of the work is kept.
//
// Failures: std::invalid_argument for a channel count below 1 or a speed that is not finite or
// not above 0, before any input is fetched; std::length_error when an output length would not be
// an array length. An input of n = 0 samples gives empty channels and a gain of 1.
//
// Threads: callable from any one thread, several calls at once on different threads; nothing is
// shared between calls, and the callbacks are called on the calling thread only. The work itself
// is shared with up to 7 threads of the call's own, one per further core, started on entry and
// joined before it returns (also when it throws), and each output channel's memory is mapped in
// by as many short-lived threads (TrackSamples::zeros); no pool is used, so a caller on a pool
// thread cannot starve it. Keep it off the UI thread: a 4-minute stereo track is some tenths of a second
// of work on 8 cores.
//
// Memory: besides the finished output channels (4 bytes per output sample and channel), at most
// the analysis signal (released once the alignment is found, with several channels), one input
// channel and its intermediate results (each up to 4 bytes per output sample) are held, plus
// 16 bytes per 1024 output samples for the alignment and about 2 MiB of scratch and tables. With
// several channels and a raised pitch, a channel's intermediate result is held only some hundred
// thousand samples at a time, and the analysis signal's memory becomes the first output channel.
//
// The result depends only on the arguments, never on the number of threads or the processor's
// vector instructions: every sum is taken in one fixed order, in double.
StretchResult process(int channelCount, const ProgressFn& onProgress, const StretchPlan& plan,
                      const ChannelFn& channelAt, const MonoFn& mono, int sampleRate);

// Samples [first, first + into.size()) of input channel `index` (0 to channelCount - 1), or of
// the mono mix of all channels for -1, into `into`; samples past the input's end are 0. May throw
// to stop the processing, as the functions above may.
using ReadFn = std::function<void(int index, std::int64_t first, std::span<float> into)>;

// process() on `channelCount` channels of `length` samples each, read through `read` on the
// calling thread: the same result as the overload above given the same signals whole. A signal
// that a raised pitch resamples first (the mono mix first, then each channel in order, with
// several) is read in order in blocks of some hundred thousand samples and never held whole; any
// other is read whole, once, when its turn comes. Spares the memory of the whole input arrays,
// whose first touch can cost more than the resampling of them.
StretchResult process(int channelCount, std::int64_t length, const ProgressFn& onProgress,
                      const StretchPlan& plan, const ReadFn& read, int sampleRate);

} // namespace AudioStretch

} // namespace kiv
