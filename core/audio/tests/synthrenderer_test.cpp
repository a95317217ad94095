/*
 * Checks SynthRenderer against fixed expectations through the WAV bytes it returns. renderWav's
 * file length must follow the latest note end, the speed and the tail, and over-long guides must
 * be refused. Its samples must equal referenceRenderWav's in every timbre and be the same with one
 * thread or many, and a tone must sound at the note's pitch, decay or hold as its timbre says, and
 * stack under the 0.9 ceiling. The helpers decode the plain 44-byte header's samples into ints so
 * pitch, level and silence can be measured, and wrapPcm16 is checked for the header it puts over
 * raw bytes.
 */
#include "core/audio/synthrenderer.h"
#include "core/audio/wavformat.h"
#include "synthreference.h"
#include "testsupport/noteevents.h"
#include "wavbytes.h"

#include <QThreadPool>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// Decodes every 16-bit sample after a plain 44-byte header, as renderWav writes it; an odd last
// byte is left out by the integer division.
std::vector<int> samplesOf(const QByteArray& wav) {
    std::vector<int> out;
    for (qint64 i = 0; i < (wav.size() - 44) / 2; ++i)
        out.push_back(sampleAt(wav, i));
    return out;
}

// Frequency of a clean periodic signal from its rising zero crossings, placed between samples by
// linear interpolation, over samples [from, to).
double zeroCrossingHz(const std::vector<int>& s, size_t from, size_t to) {
    // Both stay -1 until the first crossing is seen; a crossing position is never negative, so -1
    // can mark "none yet".
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // The fraction s[i-1] / (s[i-1] - s[i]) is where the line between the two samples
            // meets zero: with -10 then 30 it is -10 / -40 = 0.25, so the crossing lies at i -
            // 0.75.
            const double at = double(i - 1) + double(s[i - 1]) / double(s[i - 1] - s[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // The span from first to last crossing holds crossings - 1 whole periods, so periods per
    // sample times 44100 gives Hz; 440 Hz is about 100.23 samples per period.
    return (crossings - 1) / (last - first) * 44100;
}

// Root mean square over [from, to), which must not be empty.
double rms(const std::vector<int>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// The expected counts follow (max(0, latest end) / speed + tail) x 44100, with no notes giving 0
// and no tail: one second and 0.3 s give 57330, speed 2 gives (0.5 + 0.3) x 44100 = 35280, and an
// end at -1 leaves only the tail, 13230. Silent notes still count toward the length.
TEST(SynthRenderer, sizesTheGuideFromTheLastEndSpeedAndTail) {
    NoteEvent silent = note(60, 0, 1);
    silent.silent = true;
    const struct {
        const char* what;
        std::vector<NoteEvent> notes;
        double speed, tailSec;
        std::int64_t samples;
    } cases[] = {
        {"no notes", {}, 1, 0.3, 0},
        {"one second", {note(69, 0, 1)}, 1, 0.3, 57330},
        {"twice as fast", {note(69, 0, 1)}, 2, 0.3, 35280},
        {"no tail", {note(69, 0.5, 1)}, 1, 0, 44100},
        {"the latest end, not the last note", {note(60, 0, 2), note(62, 0.5, 1)}, 1, 0.3, 101430},
        {"only silent notes", {silent}, 1, 0.3, 57330},
        {"an end before 0 counts as 0", {note(60, -2, -1)}, 1, 0.3, 13230},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray wav = SynthRenderer::renderWav(c.notes, GuideInstrument::piano, c.speed, c.tailSec);
        // Mono 16-bit: the 44-byte header plus 2 bytes per sample.
        ASSERT_EQ(wav.size(), 44 + 2 * c.samples);
        expectPlainHeader(wav, 1, 44100, std::uint32_t(2 * c.samples));
    }
    // cases[5] holds only a silent note; rendered as organ with the default speed and tail, every
    // sample must be 0.
    const std::vector<int> silence =
        samplesOf(SynthRenderer::renderWav(cases[5].notes, GuideInstrument::organ));
    EXPECT_EQ(silence, std::vector<int>(silence.size(), 0));
}

// A day at 44100 samples of 2 bytes is 7,620,480,000 bytes, past the 4 GiB a WAV size field holds;
// speed 0 must be refused with the same exception.
TEST(SynthRenderer, refusesAGuideLongerThanAWavFileHolds) {
    const struct {
        const char* what;
        NoteEvent note;
        double speed;
    } cases[] = {
        {"a day-long note", note(60, 0, 86400 * 1.0), 1},
        {"speed 0", note(60, 0, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<NoteEvent> notes{c.note};
        EXPECT_THROW(SynthRenderer::renderWav(notes, GuideInstrument::tone, c.speed), WavFormatException);
    }
}

// Every kind of note the renderer treats apart, and a fixed pseudo-random part with overlaps.
std::vector<NoteEvent> mixedPart() {
    // The first five notes start before 0, are short, take vibrato, carry a cents offset and are
    // silent.
    std::vector<NoteEvent> notes{note(60, -0.05, 0.3), note(64, 0.1, 0.14), note(67, 0.2, 0.9),
                                 note(72, 0.5, 1.2), note(48, 0.3, 2.0)};
    notes[2].vibrato = true;
    notes[3].cents = 37;
    notes[4].silent = true;
    for (int midi : {60, 64, 67, 72, 76})
        notes.push_back(note(midi, 1.0, 1.6)); // a chord past the ceiling
    // A fixed seed makes the same part on every run, so both renderers and both thread settings
    // see identical input; seed >> 8 drops the generator's weakest low bits.
    std::uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % std::uint32_t(range));
    };
    for (int i = 0; i < 12; ++i) {
        // Random notes start within [0, 1.8) s, span MIDI 36 to 84 and last 0.02 to 0.52 s, so
        // many overlap.
        const double start = next(1800) / 1000.0;
        notes.push_back(note(36 + next(49), start, start + 0.02 + next(500) / 1000.0));
    }
    return notes;
}

TEST(SynthRenderer, equalsThePlainRenderInEveryTimbre) {
    const struct {
        GuideInstrument instrument;
        const char* label;
    } timbres[] = {
        {GuideInstrument::tone, "Тон"},
        {GuideInstrument::piano, "Пианино"},
        {GuideInstrument::jazzPiano, "Джаз-пиано"},
        {GuideInstrument::organ, "Орган (тянущийся)"},
        {GuideInstrument::jazzOrgan, "Джаз-орган"},
    };
    const std::vector<NoteEvent> part = mixedPart();
    for (const auto& timbre : timbres) {
        // Each timbre's display label is pinned alongside its sound.
        EXPECT_EQ(guideTimbre(timbre.instrument).label, QString::fromUtf8(timbre.label));
        for (double speed : {1.0, 1.25}) {
            SCOPED_TRACE(::testing::Message() << timbre.label << " at speed " << speed);
            const QByteArray fast = SynthRenderer::renderWav(part, timbre.instrument, speed, 0.2);
            const QByteArray plain = referenceRenderWav(part, timbre.instrument, speed, 0.2);
            // Header bytes and sample values are compared apart, so a mismatch names the first
            // differing sample instead of a bare byte difference.
            ASSERT_EQ(fast.size(), plain.size());
            EXPECT_EQ(fast.left(44), plain.left(44));
            // Sample for sample, not within a step: a 16-bit encoding that truncates instead of
            // rounding is off by one in about half of the samples and nowhere by more.
            const std::vector<int> a = samplesOf(fast);
            const std::vector<int> b = samplesOf(plain);
            size_t differing = 0, first = 0;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i] != b[i] && differing++ == 0)
                    first = i;
            EXPECT_EQ(differing, 0u) << "first at sample " << first << ": " << a[first] << " instead of "
                                     << b[first];
        }
    }
}

TEST(SynthRenderer, givesTheSameBytesOnOneThreadAsOnMany) {
    const std::vector<NoteEvent> part = mixedPart();
    // Rendered first with the pool as it is, then with a single reserved thread.
    const QByteArray many = SynthRenderer::renderWav(part, GuideInstrument::jazzPiano);
    // With its only thread reserved the pool starts none: the calling thread does every job.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    pool->reserveThread();
    const QByteArray one = SynthRenderer::renderWav(part, GuideInstrument::jazzPiano);
    pool->releaseThread();
    // The global pool is restored so later tests see its original thread count.
    pool->setMaxThreadCount(threads);
    EXPECT_TRUE(one == many);
}

TEST(SynthRenderer, toneSoundsAtTheNotesPitch) {
    const struct {
        int midi;
        double cents;
        double hz;
    } cases[] = {{69, 0, 440.0}, {57, 0, 220.0}, {69, 100, 466.1638}, {81, -1200, 440.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.midi << " " << c.cents);
        NoteEvent a4 = note(c.midi, 0, 1);
        a4.cents = c.cents;
        const std::vector<NoteEvent> notes{a4};
        const std::vector<int> s = samplesOf(SynthRenderer::renderWav(notes, GuideInstrument::tone));
        // Measured from 0.1 s to 0.9 s, clear of the attack and the release.
        EXPECT_NEAR(zeroCrossingHz(s, 4410, 39690), c.hz, 0.01);
        // A pure sine of peak 0.35 x the envelope: the ceiling never applies to one note.
        EXPECT_NEAR(*std::max_element(s.begin(), s.end()), 0.35 * 32767, 1);
    }
}

TEST(SynthRenderer, decaysHoldsAndStopsAtTheNotesEnd) {
    // RMS over [0.1 s, 0.2 s) against the same stretch one second later: 440 whole periods apart.
    const struct {
        GuideInstrument instrument;
        double ratio;
    } cases[] = {
        {GuideInstrument::piano, std::exp(-3.5)},
        {GuideInstrument::organ, 1.0},
        {GuideInstrument::tone, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.instrument));
        const std::vector<NoteEvent> notes{note(69, 0, 2)};
        const std::vector<int> s = samplesOf(SynthRenderer::renderWav(notes, c.instrument));
        // The samples 48510 to 52920 are 1.1 s to 1.2 s, against 4410 to 8820 at 0.1 s to 0.2 s. A
        // piano falls to e^-3.5 of its level over that second, organ and tone keep it, within 1
        // percent.
        EXPECT_NEAR(rms(s, 48510, 52920) / rms(s, 4410, 8820), c.ratio, c.ratio * 0.01);
        // The release closes the note inside its length; nothing rings into the tail.
        EXPECT_LT(std::abs(s[88199]), 10);
        EXPECT_EQ(std::vector<int>(s.begin() + 88200, s.end()), std::vector<int>(s.size() - 88200, 0));
    }
}

TEST(SynthRenderer, limitsStackedNotesToTheCeiling) {
    // Six notes sounding together from 0.25 s to 1 s add far past full scale before limiting.
    std::vector<NoteEvent> chord;
    for (int midi : {48, 55, 60, 64, 67, 72})
        chord.push_back(note(midi, 0.25, 1.0));
    for (GuideInstrument instrument : {GuideInstrument::piano, GuideInstrument::jazzOrgan}) {
        SCOPED_TRACE(int(instrument));
        const std::vector<int> s = samplesOf(SynthRenderer::renderWav(chord, instrument));
        int peak = 0;
        for (int x : s)
            peak = std::max(peak, std::abs(x));
        // The peak must reach the float ceiling exactly and go no higher: 0.9f is just under 0.9,
        // and x 32767 it rounds to 29490.
        EXPECT_EQ(peak, int(std::round(double(0.9f) * 32767)));
    }
}

TEST(SynthRenderer, wrapsRawPcmDroppingAnOddByte) {
    // Sizes cover empty, a lone odd byte, and an even and an odd block.
    for (int size : {0, 1, 4096, 4097}) {
        SCOPED_TRACE(size);
        QByteArray pcm(size, '\0');
        for (int i = 0; i < size; ++i)
            pcm[i] = char(i * 7);
        const QByteArray wav = SynthRenderer::wrapPcm16(pcm);
        // Clearing the low bit drops the odd last byte: 4097 keeps 4096, 1 keeps 0.
        const int data = size & ~1;
        ASSERT_EQ(wav.size(), 44 + data);
        expectPlainHeader(wav, 1, 44100, std::uint32_t(data));
        EXPECT_EQ(wav.mid(44), pcm.left(data));
    }
}

} // namespace
} // namespace kiv
