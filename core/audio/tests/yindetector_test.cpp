/*
 * Checks the YIN pitch detector against known tones, against inputs that must give no pitch, and
 * bit for bit against the plain referenceYin on every supported kernel. It also checks the live
 * acceptance rule liveVoicedMidi. Helpers build sines and encode them as little-endian 16-bit PCM,
 * so that the same tone can enter through detect() and through detectPcm16(). Results are compared
 * by their bit patterns, so a kernel that sums in a different order and differs only in the last
 * bit still fails.
 */
#include "core/audio/tests/yinreference.h"
#include "core/audio/yindetector.h"
#include "testsupport/tones.h"

#include <QByteArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using kiv::kNoPitch;
using kiv::YinDetector;
using kiv::YinKernel;
using kiv::YinResult;

using kiv::testing::kTwoPi;
using kiv::testing::midiHz;

// Sample i is amplitude·sin(2π·hz·i/rate + phase); n must not be negative.
std::vector<double> sine(int n, double hz, double rate, double amplitude = 0.5, double phase = 0) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(kTwoPi * hz * i / rate + phase);
    return x;
}

// Each value is scaled by 32768, clamped to the int16 range and rounded, then written low byte
// first. For example, 0.5 gives 16384, written as 0x00 then 0x40, and 1.0 is clamped to 32767.
QByteArray pcm16(const std::vector<double>& x) {
    QByteArray bytes;
    for (double v : x) {
        const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v * 32768, -32768.0, 32767.0)));
        bytes.append(char(s & 0xFF));
        bytes.append(char((s >> 8) & 0xFF));
    }
    return bytes;
}

// The no-pitch answer is exactly hz -1, confidence 0 and unpitched.
void expectNoPitch(const YinResult& r) {
    EXPECT_FALSE(r.pitched);
    EXPECT_EQ(r.hz, -1);
    EXPECT_EQ(r.confidence, 0);
}

// Comparing bit patterns rather than values makes results that differ in the last bit count as
// different.
bool sameBits(const YinResult& a, const YinResult& b) {
    return std::bit_cast<std::uint64_t>(a.hz) == std::bit_cast<std::uint64_t>(b.hz) &&
           std::bit_cast<std::uint64_t>(a.confidence) == std::bit_cast<std::uint64_t>(b.confidence) &&
           a.pitched == b.pitched;
}

// An error in cents is 1200·log2(found/true); a ratio of 1.001, for example, is about 1.73 cents.
TEST(YinDetector, findsSinesAcrossTheEditorsRangeWithinTwoCents) {
    YinDetector yin(2048, 44100);
    for (int midi = 36; midi <= 84; ++midi) {
        SCOPED_TRACE(midi);
        const double hz = midiHz(midi);
        // Both entries: doubles, and the same sine as 16-bit PCM.
        const std::vector<double> x = sine(2048, hz, 44100, 0.5, 0.3);
        // The same detector handles both calls, so state left by the first call must not change
        // the second result.
        for (const YinResult& r : {yin.detect(x), yin.detectPcm16(pcm16(x))}) {
            ASSERT_TRUE(r.pitched);
            EXPECT_LT(std::fabs(1200 * std::log2(r.hz / hz)), 2.0) << r.hz;
            EXPECT_GT(r.confidence, 0.99);
        }
    }
}

TEST(YinDetector, answersNoPitchForSilenceDcAndShortInput) {
    YinDetector yin(2048, 44100);
    expectNoPitch(yin.detect(std::vector<double>(2048, 0.0)));
    expectNoPitch(yin.detect(std::vector<double>(2048, 0.25)));
    // 4096 zero bytes are exactly one 2048-sample frame of silence.
    expectNoPitch(yin.detectPcm16(QByteArray(4096, '\0')));
    // One byte short of a frame of a loud sine.
    expectNoPitch(yin.detectPcm16(pcm16(sine(2048, 440, 44100)).left(4095)));
    expectNoPitch(yin.detect(sine(2047, 440, 44100)));
}

// W = 4: d' = 1, 0.8235, 0 at lags 1 to 3, so the last lag is taken without a right neighbour.
TEST(YinDetector, resolvesTheLastLagWithoutInterpolation) {
    // A frame size of 8 gives W = 4 lags. The pattern repeats every 3 samples, so the result is
    // 44100/3 = 14700 Hz exactly, with confidence 1 − 0.
    YinDetector yin(8, 44100);
    const std::vector<double> x{1, -1, 0, 1, -1, 0, 1, -1};
    const YinResult r = yin.detect(x);
    EXPECT_TRUE(r.pitched);
    EXPECT_EQ(r.hz, 14700.0);
    EXPECT_EQ(r.confidence, 1.0);
}

// The frame is decoded here by hand, so that detectPcm16's own decoding is checked against an
// independent one.
TEST(YinDetector, decodesLittleEndianSamplesKeepsThemAndIgnoresTrailingBytes) {
    YinDetector yin(2048, 44100);
    const std::vector<double> x = sine(2048, 220, 44100);
    QByteArray bytes = pcm16(x);
    std::vector<double> decoded;
    for (int i = 0; i < 2048; ++i)
        decoded.push_back(std::int16_t(quint8(bytes[2 * i]) | quint8(bytes[2 * i + 1]) << 8) / 32768.0);
    const YinResult fromDoubles = YinDetector(2048, 44100).detect(decoded);
    // These 100 bytes of 0x7f follow the whole frame and must have no effect on the result.
    bytes.append(QByteArray(100, '\x7f'));
    EXPECT_TRUE(sameBits(yin.detectPcm16(bytes), fromDoubles));
    // The practice engine measures the frame's level on these samples instead of decoding again.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), yin.frame().begin()));
}

// frame() is writable, and run() analyses whatever the caller stored there, without copying or
// decoding.
TEST(YinDetector, runsOnTheFrameTheCallerFilled) {
    YinDetector yin(1024, 22050);
    const std::vector<double> x = sine(1024, 196, 22050);
    std::copy(x.begin(), x.end(), yin.frame().begin());
    const YinResult filled = yin.run();
    EXPECT_TRUE(sameBits(filled, yin.detect(yin.frame())));
    EXPECT_TRUE(sameBits(filled, YinDetector(1024, 22050).detect(x)));
    EXPECT_NEAR(filled.hz, 196, 0.5);
}

// --- The vectorised difference function against the plain transcription.

struct Signal {
    std::string name;
    std::vector<double> samples;
};

// Returns 11 signals plus a 16-bit rounded copy of each, 22 in all. The seed fixes the noise, so a
// failure can be repeated.
std::vector<Signal> testSignals(int n, double rate, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    // The top 53 bits times 2⁻⁵³ give a value in [0, 1), which is then mapped to [-1, 1).
    const auto uniform = [&random] { return double(random() >> 11) * 0x1p-53 * 2 - 1; };
    std::vector<Signal> out;
    out.push_back({"sine", sine(n, 261.63, rate, 0.7, 0.1)});
    out.push_back({"lowSine", sine(n, rate / (n / 2 - 3.5), rate)}); // the threshold near the last lag
    std::vector<double> chirp(n), noise(n), halfSilent(n, 0.0), voice(n), quiet(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / rate;
        chirp[i] = 0.6 * std::sin(kTwoPi * (150 * t + 0.5 * 4000 * t * t));
        noise[i] = uniform();
        if (i >= n / 2)
            halfSilent[i] = 0.5 * std::sin(kTwoPi * 330 * t);
        // A sung tone with vibrato and a few harmonics, through 16 bits.
        const double phase = kTwoPi * (196 * t + 3.0 / (kTwoPi * 5.5) * std::sin(kTwoPi * 5.5 * t) * 1);
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += 0.4 / h * std::sin(h * phase + h);
        voice[i] = std::round((v + 0.01 * uniform()) * 32767) / 32768;
        quiet[i] = 1e-4 * uniform();
    }
    out.push_back({"chirp", chirp});
    out.push_back({"noise", noise});
    out.push_back({"quietNoise", quiet});
    out.push_back({"silence", std::vector<double>(n, 0.0)});
    out.push_back({"dc", std::vector<double>(n, -0.3)});
    out.push_back({"halfSilent", halfSilent});
    out.push_back({"quantisedVoice", voice});
    // Full scale, -32768 included: the largest sums that 16-bit frames can reach.
    std::vector<double> square(n), extremes(n);
    for (int i = 0; i < n; ++i) {
        // Blocks of 37 samples alternate between the two extremes, a period of 74 samples.
        square[i] = (i / 37) % 2 ? -1.0 : 32767 / 32768.0;
        extremes[i] = uniform() < 0 ? -1.0 : 32767 / 32768.0;
    }
    out.push_back({"fullScaleSquare", square});
    out.push_back({"fullScaleExtremes", extremes});
    // Every signal also as 16-bit samples, which take the exact form of the sums.
    const std::size_t plain = out.size();
    for (std::size_t k = 0; k < plain; ++k) {
        std::vector<double> q = out[k].samples;
        for (double& v : q)
            v = std::clamp(std::round(v * 32768), -32768.0, 32767.0) / 32768;
        out.push_back({out[k].name + "As16Bit", q});
    }
    return out;
}

TEST(YinDetector, equalsThePlainTranscriptionBitForBitOnEveryKernel) {
    struct Size {
        int frameSize;
        double rate;
    };
    // The live and offline sizes, and odd ones whose lags end inside a lag block.
    const Size sizes[] = {{2048, 44100}, {1024, 22050}, {8, 44100},    {9, 44100},
                          {101, 8000},   {333, 11025},  {4096, 44100}, {130, 8000}};
    for (const YinKernel kernel : YinDetector::supportedKernels()) {
        for (const Size size : sizes) {
            YinDetector yin(size.frameSize, size.rate);
            yin.useKernel(kernel);
            for (const Signal& signal : testSignals(size.frameSize, size.rate, 7)) {
                SCOPED_TRACE(::testing::Message() << "kernel " << int(kernel) << ", " << size.frameSize
                                                  << " samples, " << signal.name);
                const YinResult fast = yin.detect(signal.samples);
                const YinResult plain = kiv::testing::referenceYin(signal.samples, size.rate);
                EXPECT_TRUE(sameBits(fast, plain)) << fast.hz << " / " << plain.hz;
            }
        }
    }
}

// Mixtures of tones and noise at random: every one must come out as the plain form's.
TEST(YinDetector, equalsThePlainTranscriptionOnRandomMixtures) {
    // Fixed seeds make each of the 60 trials the same on every run.
    std::mt19937_64 random(2024);
    const auto uniform = [&random] { return double(random() >> 11) * 0x1p-53; };
    for (const YinKernel kernel : YinDetector::supportedKernels()) {
        YinDetector yin(2048, 44100);
        yin.useKernel(kernel);
        int pitched = 0;
        for (int trial = 0; trial < 60; ++trial) {
            std::vector<double> x(2048, 0.0);
            const int tones = 1 + int(uniform() * 3);
            for (int k = 0; k < tones; ++k) {
                // Tones lie between 45 and 2045 Hz. Noise is the product of two uniforms, so its
                // level is mostly small.
                const double hz = 45 + uniform() * 2000;
                const double amplitude = uniform();
                const double phase = uniform() * kTwoPi;
                for (int i = 0; i < 2048; ++i)
                    x[i] += amplitude * std::sin(kTwoPi * hz * i / 44100 + phase);
            }
            const double noise = uniform() * uniform();
            for (double& v : x)
                v += noise * (uniform() * 2 - 1);
            // Odd trials as 16-bit samples.
            if (trial % 2)
                for (double& v : x)
                    v = std::clamp(std::round(v * 16384), -32768.0, 32767.0) / 32768;
            const YinResult fast = yin.detect(x);
            pitched += fast.pitched;
            EXPECT_TRUE(sameBits(fast, kiv::testing::referenceYin(x, 44100)))
                << "kernel " << int(kernel) << ", trial " << trial;
        }
        // The mixtures reach both answers.
        EXPECT_GT(pitched, 5);
        EXPECT_LT(pitched, 60);
    }
}

TEST(YinDetector, rejectsAKernelTheProcessorLacks) {
    YinDetector yin(2048, 44100);
    // The default kernel is the last one in supportedKernels().
    EXPECT_EQ(yin.kernel(), YinDetector::supportedKernels().back());
    // With fewer than three kernels, avx512 is taken to be unavailable here, so choosing it must
    // throw.
    if (YinDetector::supportedKernels().size() < 3) {
        EXPECT_THROW(yin.useKernel(YinKernel::avx512), std::invalid_argument);
    }
    EXPECT_THROW(YinDetector(0, 44100), std::invalid_argument);
}

// --- The live acceptance rule.

TEST(LiveVoicedMidi, acceptsOnlyConfidentFramesInsideTheVoiceRange) {
    struct Case {
        YinResult result;
        bool voiced;
    };
    // The edges are: confidence 0.9 accepted but 0.85 not; 60 Hz rejected but 60.01 accepted; 1200
    // Hz rejected but 1199.9 accepted. An unpitched result and a NaN frequency are both rejected.
    const Case cases[] = {
        {{440, 0.9, true}, true},     {{440, 0.85, true}, false},  {{440, 0.99, false}, false},
        {{60, 0.99, true}, false},    {{60.01, 0.99, true}, true}, {{1200, 0.99, true}, false},
        {{1199.9, 0.99, true}, true}, {kNoPitch, false},           {{NAN, 0.99, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.hz);
        EXPECT_EQ(kiv::liveVoicedMidi(c.result).has_value(), c.voiced);
    }
    // 440 Hz maps to MIDI 69, and 261.6256 Hz maps to about 60.
    EXPECT_DOUBLE_EQ(*kiv::liveVoicedMidi({440, 0.9, true}), 69.0);
    EXPECT_NEAR(*kiv::liveVoicedMidi({261.6256, 0.9, true}), 60.0, 1e-4);
}

} // namespace
