#include "core/audio/audiostretch.h"
#include "core/audio/audiostretchtuning.h"
#include "core/audio/stretchcrew.h"
#include "stretchreference.h"
#include "testsupport/tones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace kiv {
namespace {

using namespace kiv::testing;
using Channels = std::vector<std::vector<float>>;

constexpr int kRate = 44100;
using kiv::testing::kTwoPi;

std::vector<float> sine(double hz, std::int64_t n, double amplitude = 0.5) {
    std::vector<float> s(static_cast<size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        s[size_t(i)] = float(amplitude * std::sin(kTwoPi * hz * double(i) / kRate));
    return s;
}

std::vector<float> noise(std::int64_t n, std::uint32_t seed, double amplitude = 1) {
    std::vector<float> s(static_cast<size_t>(n));
    for (float& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = float(amplitude * (double(seed >> 8) / 16777216.0 - 0.5));
    }
    return s;
}

// Noise near 1e-4, where the energy floor of the scores weighs as much as the signal.
std::vector<float> quiet(std::int64_t n, std::uint32_t seed) {
    return noise(n, seed, 2e-4);
}

// The vector widths of the kernels that the machine can run: each of them may be the one chosen
// at run time on some processor.
std::vector<int> laneWidths() {
    std::vector<int> widths;
    for (int lanes : {2, 4, 8})
        if (lanes <= AudioStretch::widestVectorLanes())
            widths.push_back(lanes);
    return widths;
}

// A sung vowel, roughly: 12 harmonics of a 180 Hz voice with a 5 Hz vibrato, swelling and fading
// like syllables.
std::vector<float> voice(std::int64_t n) {
    std::vector<float> s(static_cast<size_t>(n));
    double phase = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        phase += kTwoPi * 180 * (1 + 0.02 * std::sin(kTwoPi * 5 * t)) / kRate;
        double v = 0;
        for (int k = 1; k <= 12; ++k)
            v += std::sin(k * phase) / k;
        s[size_t(i)] = float(0.2 * v * (0.6 + 0.4 * std::sin(kTwoPi * 2.5 * t)));
    }
    return s;
}

// Noise at about `level` (1e-4 by default), where the energy floor of the offset search's score
// matters.
std::vector<float> quietNoise(std::int64_t n, std::uint32_t seed, float level = 1e-4f) {
    std::vector<float> s = noise(n, seed);
    for (float& v : s)
        v *= 2 * level;
    return s;
}

// Silence with a single-sample click every 2999 samples, alternating in sign.
std::vector<float> clicks(std::int64_t n) {
    std::vector<float> s(static_cast<size_t>(n), 0.0f);
    for (std::int64_t i = 500, k = 0; i < n; i += 2999, ++k)
        s[size_t(i)] = k % 2 ? -0.8f : 0.8f;
    return s;
}

std::vector<float> monoOf(const Channels& channels) {
    std::vector<float> mono(channels[0].size());
    for (size_t i = 0; i < mono.size(); ++i) {
        double sum = 0;
        for (const auto& c : channels)
            sum += c[i];
        mono[i] = float(sum / double(channels.size()));
    }
    return mono;
}

StretchResult stretch(const StretchPlan& plan, const Channels& channels, int rate = kRate,
                      const AudioStretch::ProgressFn& onProgress = {},
                      const AudioStretch::Tuning& tuning = {}) {
    return AudioStretch::processTuned(
        tuning, int(channels.size()), onProgress, plan, [&](int i) { return channels[size_t(i)]; },
        [&] { return monoOf(channels); }, rate);
}

// Frequency of a clean periodic signal from its rising zero crossings, placed between samples by
// linear interpolation, over samples [from, to).
double zeroCrossingHz(const std::vector<float>& s, std::int64_t from, std::int64_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::int64_t i = from + 1; i < to; ++i) {
        const double a = s[size_t(i - 1)], b = s[size_t(i)];
        if (a < 0 && b >= 0) {
            const double at = double(i - 1) + a / (a - b);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return (crossings - 1) / (last - first) * kRate;
}

struct PlanCase {
    int semitones;
    double speed;
};

// The plans that take each path: neither step, resampling first then stretching, stretching then
// resampling, stretching alone, resampling alone (first for a raised pitch, last for a lowered
// one), and a real tempo and key together.
const PlanCase kPlans[] = {{0, 1.0}, {12, 1.0}, {-12, 1.0}, {0, 0.5}, {12, 2.0}, {-12, 0.5}, {2, 0.8}};

TEST(StretchPlan, derivesPitchAlphaAndOutputLength) {
    const struct {
        int semitones;
        double speed;
        double pitch, alpha;
        std::int64_t n, outputLength;
    } cases[] = {
        {0, 1.0, 1, 1, 44100, 44100},
        {12, 1.0, 2, 2, 44100, 44100},
        {-12, 1.0, 0.5, 0.5, 44100, 44100},
        {0, 0.5, 1, 2, 44100, 88200},
        {12, 2.0, 2, 1, 44100, 22050},
        {2, 0.8, 1.122462048309373, 1.403077560386716, 44100, 55125},
        {0, 0.8, 1, 1.25, 3, 4},  // 3.75
        {0, 2.0, 1, 0.5, 5, 3},   // 2.5 rounds away from zero
        {0, 4.0, 1, 0.25, 10, 3}, // 2.5 again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.semitones) + " semitones at " + std::to_string(c.speed));
        const StretchPlan plan(c.semitones, c.speed);
        EXPECT_NEAR(plan.pitch(), c.pitch, 1e-14);
        EXPECT_NEAR(plan.alpha(), c.alpha, 1e-14);
        EXPECT_EQ(plan.outputLength(c.n), c.outputLength);
    }
}

TEST(AudioStretch, givesEveryPlanItsOutputLength) {
    const std::vector<float> in = voice(44100);
    const struct {
        PlanCase plan;
        std::int64_t length;
    } cases[] = {{{0, 1.0}, 44100},  {{12, 1.0}, 44100},  {{-12, 1.0}, 44100}, {{0, 0.5}, 88200},
                 {{12, 2.0}, 22050}, {{-12, 0.5}, 88200}, {{2, 0.8}, 55125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.plan.semitones) + " semitones at " + std::to_string(c.plan.speed));
        const StretchResult r = stretch(StretchPlan(c.plan.semitones, c.plan.speed), {in, in});
        ASSERT_EQ(r.channels().size(), 2u);
        EXPECT_EQ(std::int64_t(r.channels()[0].size()), c.length);
        EXPECT_EQ(std::int64_t(r.channels()[1].size()), c.length);
    }
}

TEST(AudioStretch, onlyFadesAndLimitsWithoutANewTempoOrKey) {
    const std::vector<float> in = noise(44100, 7);
    const StretchResult r = stretch(StretchPlan(0, 1.0), {in});
    ASSERT_EQ(r.channels()[0].size(), in.size());
    EXPECT_EQ(r.gain(), 1.0);
    const std::vector<float>& out = r.channels()[0];
    for (size_t i = 221; i + 221 < in.size(); ++i)
        ASSERT_EQ(out[i], in[i]) << i;
    for (size_t i = 0; i < 221; ++i) {
        const double g = double(i) / 221;
        ASSERT_EQ(out[i], float(double(in[i]) * g)) << i;
        ASSERT_EQ(out[in.size() - 1 - i], float(double(in[in.size() - 1 - i]) * g)) << i;
    }
}

TEST(AudioStretch, movesThePitchAsPlanned) {
    const struct {
        double inHz;
        PlanCase plan;
        double outHz, tolerance;
    } cases[] = {
        {220, {12, 1.0}, 440, 2},
        {440, {0, 0.5}, 440, 2},
        {440, {-12, 1.0}, 220, 1.1},
        {440, {2, 0.8}, 440 * std::pow(2.0, 2 / 12.0), 440 * std::pow(2.0, 2 / 12.0) * 0.005},
    };
    const std::int64_t n = 2 * kRate;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inHz) + " Hz, " + std::to_string(c.plan.semitones) + " semitones at " +
                     std::to_string(c.plan.speed));
        const StretchPlan plan(c.plan.semitones, c.plan.speed);
        const std::vector<float> out = stretch(plan, {sine(c.inHz, n)}).channels()[0];
        ASSERT_EQ(std::int64_t(out.size()), plan.outputLength(n));
        // Five stretches of 0.1 s spread over the output, clear of the fades.
        const auto length = std::int64_t(out.size());
        for (int k = 0; k < 5; ++k) {
            const std::int64_t from = length / 10 + k * (length * 7 / 10 - 4410) / 4;
            EXPECT_NEAR(zeroCrossingHz(out, from, from + 4410), c.outHz, c.tolerance) << "at sample " << from;
        }
    }
}

double rms(const std::vector<float>& s, std::int64_t from, std::int64_t to) {
    double sum = 0;
    for (std::int64_t i = from; i < to; ++i)
        sum += double(s[size_t(i)]) * s[size_t(i)];
    return std::sqrt(sum / double(to - from));
}

TEST(AudioStretch, filtersOnlyWhatARaisedPitchWouldFoldBack) {
    // A 16 kHz tone raised an octave would land above the output's Nyquist frequency: the
    // resampler's cut-off, lowered with the ratio, removes it. Lowered an octave, it becomes 8 kHz
    // through the full-band kernel, at its full level.
    const std::vector<float> in = sine(16000, kRate);
    const double inRms = rms(in, 0, kRate);
    const std::vector<float> raised = stretch(StretchPlan(12, 1.0), {in}).channels()[0];
    EXPECT_LT(rms(raised, 2000, kRate - 2000), 0.02 * inRms);
    const std::vector<float> lowered = stretch(StretchPlan(-12, 1.0), {in}).channels()[0];
    EXPECT_NEAR(rms(lowered, 2000, kRate - 2000), inRms, 0.1 * inRms);
    EXPECT_NEAR(zeroCrossingHz(lowered, 10000, 20000), 8000, 80);
}

TEST(AudioStretch, keepsStereoChannelsAligned) {
    const std::vector<float> quiet = voice(3 * kRate / 2);
    // Loud enough for the limiter to act on both channels alike.
    std::vector<float> loud = quiet;
    for (float& v : loud)
        v *= 4;
    const struct {
        const std::vector<float>& first;
        bool limited;
    } cases[] = {{quiet, false}, {loud, true}};
    for (const auto& [first, limited] : cases) {
        std::vector<float> second(first.size());
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = 0.5f * first[i];
        const StretchResult r = stretch(StretchPlan(3, 1.25), {first, second});
        const auto& out = r.channels();
        ASSERT_EQ(out[0].size(), out[1].size());
        for (size_t i = 0; i < out[0].size(); ++i)
            ASSERT_EQ(out[1][i], 0.5f * out[0][i]) << i;
        EXPECT_EQ(r.gain() < 1.0, limited);
    }
}

TEST(AudioStretch, makesATargetOfOneFrameFromOneWindowCutToLength) {
    // 500 samples stretched to 1000: one frame, 2048 samples laid out and cut to 1000. Where the
    // window is not near 0, the frame's own window divides out again; past the input, nothing.
    const std::vector<float> in = noise(500, 3);
    const std::vector<float> out = stretch(StretchPlan(0, 0.5), {in}).channels()[0];
    ASSERT_EQ(out.size(), 1000u);
    for (size_t i = 221; i < 500; ++i)
        ASSERT_EQ(out[i], in[i]) << i;
    for (size_t i = 500; i < 1000; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(AudioStretch, fadesBothEndsByHalfTheLengthAtMost) {
    const struct {
        std::int64_t n;
        int rate;
        std::int64_t fade;
    } cases[] = {
        {300, 44100, 150}, {301, 44100, 150}, {44100, 44100, 221}, {48000, 48000, 240}, {1, 44100, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " samples at " + std::to_string(c.rate) + " Hz");
        const std::vector<float> in(size_t(c.n), 0.5f);
        const std::vector<float> out = stretch(StretchPlan(0, 1.0), {in}, c.rate).channels()[0];
        ASSERT_EQ(std::int64_t(out.size()), c.n);
        for (std::int64_t i = 0; i < c.n; ++i) {
            const std::int64_t fromEnd = std::min(i, c.n - 1 - i);
            const float expected = fromEnd < c.fade ? float(0.5 * (double(fromEnd) / double(c.fade))) : 0.5f;
            ASSERT_EQ(out[size_t(i)], expected) << i;
        }
        if (c.fade > 0) {
            EXPECT_EQ(out.front(), 0.0f);
            EXPECT_EQ(out.back(), 0.0f);
        }
    }
}

TEST(AudioStretch, limitsAPeakAbove099To099) {
    // The samples are floats: a peak of 1.2 is 1.2f, and the gain is 0.99 over that.
    const std::vector<float> in(4000, 1.2f);
    std::vector<float> quiet(4000, -0.3f);
    const StretchResult r = stretch(StretchPlan(0, 1.0), {in, quiet});
    EXPECT_NEAR(r.gain(), 0.99 / double(1.2f), 1e-12);
    EXPECT_NEAR(r.gain(), 0.825, 1e-7);
    EXPECT_EQ(r.channels()[0][2000], 0.99f);
    EXPECT_EQ(r.channels()[1][2000], float(double(-0.3f) * r.gain()));
    float peak = 0;
    for (const auto& c : r.channels())
        for (float v : c)
            peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(peak, 0.99f);

    const std::vector<float> atCeiling(4000, 0.99f * 0.999f);
    EXPECT_EQ(stretch(StretchPlan(0, 1.0), {atCeiling}).gain(), 1.0);
}

TEST(AudioStretch, fetchesEachInputOnceWhenItsTurnComes) {
    const Channels channels = {sine(300, 20000), sine(500, 20000), noise(20000, 1)};
    for (const PlanCase& c : kPlans) {
        SCOPED_TRACE(std::to_string(c.semitones) + " semitones at " + std::to_string(c.speed));
        for (int count : {1, 3}) {
            std::string log;
            AudioStretch::process(
                count, [&](double) { log += 'p'; }, StretchPlan(c.semitones, c.speed),
                [&](int i) {
                    log += char('0' + i);
                    return channels[size_t(i)];
                },
                [&] {
                    log += 'm';
                    return monoOf(channels);
                },
                kRate);
            // Inputs in order, each once; progress reported after every channel, before the next.
            log.erase(std::unique(log.begin(), log.end()), log.end());
            const std::string inputs = [&] {
                std::string s;
                for (char ch : log)
                    if (ch != 'p')
                        s += ch;
                return s;
            }();
            EXPECT_EQ(inputs, count == 1 ? "0" : "m012") << log;
            if (count == 3) {
                EXPECT_NE(log.find("0p1"), std::string::npos) << log;
                EXPECT_NE(log.find("1p2"), std::string::npos) << log;
            }
        }
    }
}

TEST(AudioStretch, reportsProgressUpToExactlyOne) {
    const std::vector<float> in = voice(60000);
    for (const PlanCase& c : kPlans) {
        for (int count : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.semitones) + " semitones at " + std::to_string(c.speed) + ", " +
                         std::to_string(count) + " channels");
            std::vector<double> seen;
            stretch(StretchPlan(c.semitones, c.speed), Channels(size_t(count), in), kRate,
                    [&](double f) { seen.push_back(f); });
            ASSERT_FALSE(seen.empty());
            EXPECT_GE(seen.front(), 0.0);
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
            EXPECT_EQ(seen.back(), 1.0);
            // A stretch reports along the way, not only at the end (without one, the work is too
            // small here for the resampler's interval).
            if (c.semitones != 12 * std::log2(c.speed)) {
                EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](double f) { return f > 0 && f < 1; }),
                          count);
            }
        }
    }
}

struct Cancelled {
    int call;
};

TEST(AudioStretch, passesOnAnExceptionFromTheProgressCallback) {
    const std::vector<float> in = noise(200000, 5);
    for (const PlanCase& c : kPlans) {
        SCOPED_TRACE(std::to_string(c.semitones) + " semitones at " + std::to_string(c.speed));
        int calls = 0;
        try {
            stretch(StretchPlan(c.semitones, c.speed), {in, in}, kRate, [&](double) {
                if (++calls == 3)
                    throw Cancelled{calls};
            });
            ADD_FAILURE() << "no exception";
        } catch (const Cancelled& e) {
            EXPECT_EQ(e.call, 3);
        }
        EXPECT_EQ(calls, 3);
    }
    // Thrown in the middle of the search, while the other threads prepare the next frames.
    for (bool splitFrames : {true, false}) {
        int calls = 0;
        EXPECT_THROW(stretch(StretchPlan(0, 0.5), {in}, kRate,
                             [&](double) {
                                 if (++calls == 2)
                                     throw Cancelled{calls};
                             },
                             {0, 0, splitFrames}),
                     Cancelled);
        EXPECT_EQ(calls, 2);
    }
}

TEST(AudioStretch, refusesASpeedWithoutALengthBeforeFetchingAnything) {
    for (double speed : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(speed);
        bool fetched = false;
        EXPECT_THROW(AudioStretch::process(
                         2, {}, StretchPlan(2, speed),
                         [&](int) {
                             fetched = true;
                             return std::vector<float>(10);
                         },
                         [&] {
                             fetched = true;
                             return std::vector<float>(10);
                         },
                         kRate),
                     std::invalid_argument);
        EXPECT_FALSE(fetched);
        EXPECT_THROW(StretchPlan(0, speed).outputLength(10), std::invalid_argument);
    }
    EXPECT_THROW(stretch(StretchPlan(0, 1.0), {}), std::invalid_argument);
}

TEST(AudioStretch, givesEmptyChannelsForAnEmptyInput) {
    for (const PlanCase& c : kPlans) {
        SCOPED_TRACE(std::to_string(c.semitones) + " semitones at " + std::to_string(c.speed));
        std::vector<double> seen;
        const StretchResult r =
            stretch(StretchPlan(c.semitones, c.speed), {{}, {}}, kRate, [&](double f) { seen.push_back(f); });
        ASSERT_EQ(r.channels().size(), 2u);
        EXPECT_TRUE(r.channels()[0].empty());
        EXPECT_TRUE(r.channels()[1].empty());
        EXPECT_EQ(r.gain(), 1.0);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 1.0);
    }
}

void expectSameResult(const StretchResult& actual, const StretchResult& expected) {
    ASSERT_EQ(actual.channels().size(), expected.channels().size());
    EXPECT_EQ(actual.gain(), expected.gain());
    for (size_t c = 0; c < expected.channels().size(); ++c) {
        const auto& a = actual.channels()[c];
        const auto& e = expected.channels()[c];
        ASSERT_EQ(a.size(), e.size()) << "channel " << c;
        for (size_t i = 0; i < e.size(); ++i) {
            // Bit for bit: the sign of a zero too.
            ASSERT_EQ(std::signbit(a[i]), std::signbit(e[i])) << "channel " << c << ", sample " << i;
            ASSERT_EQ(a[i], e[i]) << "channel " << c << ", sample " << i;
        }
    }
}

TEST(AudioStretch, equalsThePlainTranscriptionBitForBit) {
    const std::int64_t n = 30000;
    const struct {
        const char* what;
        Channels channels;
    } signals[] = {
        {"noise", {noise(n, 11)}},
        {"voice", {voice(n)}},
        {"clicks", {clicks(n)}},
        {"quiet", {quiet(n, 16)}},
        {"noise and voice", {noise(n, 12), voice(n)}},
        {"voice and clicks", {voice(n), clicks(n)}},
        // Shorter than a frame, and shorter than two: the search is never or hardly used.
        {"quiet noise", {quietNoise(n, 16)}},
        {"short", {noise(1500, 13)}},
        {"short stereo", {noise(3000, 14), noise(3000, 15)}},
        {"loud", {[&] {
             std::vector<float> v = voice(n);
             for (float& x : v)
                 x *= 5;
             return v;
         }()}},
        // Silence of negative zeros, as a decoder may give it: every sum starts from +0, so the
        // silence comes out as +0.
        {"clicks on -0", {[&] {
             std::vector<float> v = clicks(n);
             for (float& x : v)
                 x = -x;
             return v;
         }()}},
    };
    for (const auto& s : signals) {
        for (const PlanCase& c : kPlans) {
            const StretchPlan plan(c.semitones, c.speed);
            const StretchResult expected = referenceStretch(plan, s.channels, monoOf(s.channels), kRate);
            for (int lanes : laneWidths()) {
                SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(c.semitones) + " semitones at " +
                             std::to_string(c.speed) + ", " + std::to_string(lanes) + " lanes");
                expectSameResult(stretch(plan, s.channels, kRate, {}, {0, lanes, true}), expected);
            }
        }
    }
}

// The output shows the kernels only through the lags they lead to, which survive score changes
// far larger than an ulp: the scores themselves must be the plain ones, bit for bit, at every
// vector width, for whole vectors of candidates and for the last partial one.
TEST(AudioStretch, searchKernelsScoreAsThePlainSumsBitForBit) {
    const struct {
        const char* what;
        std::vector<float> x;
    } signals[] = {
        {"noise", noise(8192, 31)},
        {"quiet", quiet(8192, 32)},
        {"voice", voice(8192)},
        {"clicks", clicks(8192)},
        {"silence", std::vector<float>(8192, 0.0f)},
    };
    const struct {
        std::int64_t ref, lo, hi, fineFrom;
    } frames[] = {
        {5000, 100, 100 + 4 * 512, 1203}, // 513 candidates
        {4321, 7, 7 + 4 * 100, 400},      // 101: the last vector partly padding
        {3000, 2000, 2000 + 4 * 3, 2010}, // 4 coarse candidates, 3 fine ones before hi
        {6000, 500, 500 + 4 * 24, 560},   // 25 and 115: the kernels' blocks of every size
        {7000, 300, 300 + 4 * 114, 500},  // at some width
    };
    for (const auto& s : signals) {
        for (const auto& f : frames) {
            for (int lanes : laneWidths()) {
                SCOPED_TRACE(std::string(s.what) + ", candidates from " + std::to_string(f.lo) + ", " +
                             std::to_string(lanes) + " lanes");
                const AudioStretch::FrameScores scores =
                    AudioStretch::frameScores(lanes, s.x, f.ref, f.lo, f.hi, f.fineFrom);
                ASSERT_EQ(scores.coarse.size(), size_t((f.hi - f.lo) / 4 + 1));
                for (size_t j = 0; j < scores.coarse.size(); ++j)
                    ASSERT_EQ(scores.coarse[j], referenceScore(s.x, f.ref, f.lo + 4 * std::int64_t(j), 2))
                        << "coarse candidate " << j;
                ASSERT_EQ(scores.fine.size(), size_t(std::min<std::int64_t>(9, f.hi - f.fineFrom + 1)));
                for (size_t l = 0; l < scores.fine.size(); ++l)
                    ASSERT_EQ(scores.fine[l], referenceScore(s.x, f.ref, f.fineFrom + std::int64_t(l), 1))
                        << "fine candidate " << l;
            }
        }
    }
}

// A candidate's energy is found once for the frames whose grids of candidates meet, and the
// lags hardly show a wrong one: every searched frame's coarse scores must be the plain sums, bit
// for bit, for stretches whose frames meet on the same grid often (0.8), now and then (1.4,
// 2 semitones up at 0.8) or always (0.5), however the work is spread.
TEST(AudioStretch, scoresEveryFrameOfTheSearchAsThePlainSums) {
    const std::int64_t n = 20000;
    const struct {
        const char* what;
        std::vector<float> x;
    } signals[] = {{"noise", noise(n, 41)}, {"voice", voice(n)}};
    for (const auto& s : signals) {
        for (const double alpha : {1 / 0.8, std::pow(2.0, 2 / 12.0) / 0.8, 2.0}) {
            const auto frames = std::int64_t(std::ceil(double(n) * alpha / 1024));
            // One thread at the widest lanes against the plain sums, the others against it.
            const std::vector<AudioStretch::SearchedFrame> expected =
                AudioStretch::searchedFrames({1, 0, true}, s.x, alpha, frames);
            ASSERT_GT(expected.size(), size_t(frames / 2)) << s.what << " by " << alpha;
            for (const AudioStretch::SearchedFrame& f : expected)
                for (size_t j = 0; j < f.coarse.size(); ++j)
                    ASSERT_EQ(f.coarse[j], referenceScore(s.x, f.ref, f.lo + 4 * std::int64_t(j), 2))
                        << s.what << " by " << alpha << ", frame at " << f.lo << ", candidate " << j;
            for (const int threads : {1, 3, 8}) {
                for (const int lanes : laneWidths()) {
                    SCOPED_TRACE(std::string(s.what) + " by " + std::to_string(alpha) + ", " +
                                 std::to_string(threads) + " threads, " + std::to_string(lanes) + " lanes");
                    const std::vector<AudioStretch::SearchedFrame> seen =
                        AudioStretch::searchedFrames({threads, lanes, threads != 8}, s.x, alpha, frames);
                    ASSERT_EQ(seen.size(), expected.size());
                    for (size_t i = 0; i < seen.size(); ++i) {
                        ASSERT_EQ(seen[i].lo, expected[i].lo) << "frame " << i;
                        ASSERT_EQ(seen[i].ref, expected[i].ref) << "frame " << i;
                        ASSERT_EQ(seen[i].coarse, expected[i].coarse) << "frame " << i;
                    }
                }
            }
        }
    }
}

TEST(AudioStretch, givesTheSameResultOnAnyNumberOfThreadsAndVectorWidth) {
    // Long enough for several batches of frames.
    const Channels channels = {voice(150000), noise(150000, 21)};
    const StretchPlan plan(2, 0.8);
    const StretchResult expected = referenceStretch(plan, channels, monoOf(channels), kRate);
    for (int threads : {1, 3, 8}) {
        for (int lanes : laneWidths()) {
            for (bool splitFrames : {true, false}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(lanes) + " lanes" +
                             (splitFrames ? ", frames split" : ", frames alone"));
                expectSameResult(stretch(plan, channels, kRate, {}, {threads, lanes, splitFrames}), expected);
            }
        }
    }
}

#if defined(__linux__)
// The crew counts the cores that the process may run on, as taskset or a container's limit sets
// them, not the machine's: more threads than cores only take turns.
TEST(StretchCrew, countsTheCoresOfTheProcesssAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int cores = StretchCrew::usableCores();
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(cores, 1);
    EXPECT_EQ(StretchCrew::usableCores(), CPU_COUNT(&all));
}
#endif

// The input read in blocks gives the result of the whole arrays, bit for bit, on every path; a
// signal that a raised pitch resamples first is read in order and, with one thread, whose batches
// of 65,536 outputs are shorter than the signal, never whole: the blocks meet at several places.
TEST(AudioStretch, readsTheInputInBlocksToTheSameResult) {
    const std::int64_t n = 150001;
    const Channels stereo = {voice(n), noise(n, 21)};
    const std::vector<float> mono = monoOf(stereo);
    for (const PlanCase& c : kPlans) {
        for (size_t count : {size_t(1), size_t(2)}) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::to_string(c.semitones) + " semitones at " + std::to_string(c.speed) + ", " +
                             std::to_string(count) + " channels, " + std::to_string(threads) + " threads");
                const Channels channels(stereo.begin(), stereo.begin() + std::ptrdiff_t(count));
                const StretchPlan plan(c.semitones, c.speed);
                const AudioStretch::Tuning tuning{threads, 0, true};
                const StretchResult whole = stretch(plan, channels, kRate, {}, tuning);
                // Per signal (the mono mix at index 0): where the next read must start, and the
                // longest read.
                std::vector<std::int64_t> next(3, 0), longest(3, 0);
                const StretchResult read = AudioStretch::processTuned(
                    tuning, int(count), n, {}, plan,
                    [&](int index, std::int64_t first, std::span<float> into) {
                        const std::vector<float>& signal = index < 0 ? mono : channels[size_t(index)];
                        const size_t slot = size_t(index + 1);
                        EXPECT_GE(first, next[slot]) << "signal " << index;
                        next[slot] = first + std::int64_t(into.size());
                        longest[slot] = std::max(longest[slot], std::int64_t(into.size()));
                        for (size_t i = 0; i < into.size(); ++i)
                            into[i] = first + std::int64_t(i) < n ? signal[size_t(first) + i] : 0.0f;
                    },
                    kRate);
                expectSameResult(read, whole);
                if (c.semitones > 0 && threads == 1) {
                    for (std::int64_t l : longest)
                        EXPECT_LT(l, n);
                }
            }
        }
    }
}

// The offsets that the search chose, read from a stretch of `mono`'s alignment applied to a ramp:
// in the middle of frame i's window, at output sample 1024 (i + 1), that window weighs 1 and its
// neighbour 0, so the output there is the ramp's sample at the frame's offset + 1024, exactly.
// Frames whose middle lies in the fades are left out; -1 stands for a frame past the input's end,
// once the search has stopped, where the ramp reads as 0.
std::vector<std::int64_t> offsetsOf(const StretchResult& result) {
    constexpr double kRampStep = 1.0 / 32768;
    const std::vector<float>& y = result.channels()[0];
    const auto fade = std::int64_t(std::lround(kRate * 0.005));
    std::vector<std::int64_t> offsets;
    for (std::int64_t middle = 1024; middle < std::int64_t(y.size()) - fade; middle += 1024) {
        const float v = y[size_t(middle)];
        offsets.push_back(v == 0 ? -1 : std::llround(double(v) / kRampStep) - 1024);
    }
    return offsets;
}

// The search's choices compared one by one, not only through the sound they make: the kernels of
// every vector width choose the reference's offset for every frame.
TEST(AudioStretch, choosesTheReferencesOffsetForEveryFrame) {
    const std::int64_t n = 30000;
    std::vector<float> ramp(static_cast<size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        ramp[size_t(i)] = float(double(i) / 32768);
    const Channels channels = {ramp, ramp};
    const struct {
        const char* what;
        std::vector<float> mono;
    } analyses[] = {
        {"quiet noise", quietNoise(n, 31)},
        {"quieter noise", quietNoise(n, 33, 1e-5f)},
        {"noise", noise(n, 32)},
        {"voice", voice(n)},
        {"clicks", clicks(n)},
    };
    for (const auto& a : analyses) {
        for (const double speed : {0.5, 0.8, 1.25, 2.0}) {
            const StretchPlan plan(0, speed);
            const std::vector<std::int64_t> expected =
                offsetsOf(referenceStretch(plan, channels, a.mono, kRate));
            ASSERT_GT(expected.size(), 10u);
            std::int64_t searched = 0;
            for (const std::int64_t offset : expected) {
                ASSERT_TRUE(offset >= -1 && offset <= n - 2048) << offset;
                searched += offset >= 0;
            }
            ASSERT_GT(searched, 10);
            // Three threads: each frame's scores are spread over them (the test below shows that
            // the number does not matter).
            for (int lanes : {2, 4, 8}) {
                if (lanes > AudioStretch::widestVectorLanes())
                    continue;
                SCOPED_TRACE(std::string(a.what) + " at " + std::to_string(speed) + ", " +
                             std::to_string(lanes) + " lanes");
                const StretchResult fast = AudioStretch::processTuned(
                    {3, lanes, true}, 2, {}, plan, [&](int i) { return channels[size_t(i)]; },
                    [&] { return a.mono; }, kRate);
                EXPECT_EQ(offsetsOf(fast), expected);
            }
        }
    }
}

} // namespace
} // namespace kiv
