/*
 * Tests the octave check. analyse decimates samples to an analysis rate no higher than 24000 Hz
 * and turns them into a pitch track of frame times, MIDI pitches and confidences, spreading the
 * frames over the global thread pool. compare judges a track against a list of note events. Its
 * verdict says whether the singing matched the notes, sat a whole number of octaves away, was
 * mixed, or gave too few usable notes. Analysis results are checked bit for bit against a plain
 * reference transcription, also on one thread and with every pool thread busy. The verdict tests
 * build synthetic tracks with sung() so that each note's offset is exact.
 */
#include "core/audio/octavecheck.h"
#include "core/audio/tests/octavereference.h"
#include "testsupport/noteevents.h"
#include "testsupport/tones.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace {

using kiv::NoteEvent;
using kiv::OctaveVerdict;
using kiv::OctaveVerdictKind;
using kiv::PitchTrack;
namespace OctaveCheck = kiv::OctaveCheck;

using kiv::testing::kTwoPi;
using kiv::testing::midiHz;

// This appends floor(seconds × rate) samples, and hz 0 gives silence.
void appendSine(std::vector<float>& x, double seconds, int rate, double hz, double amplitude = 0.5) {
    const auto n = std::size_t(seconds * rate);
    for (std::size_t i = 0; i < n; ++i)
        x.push_back(float(amplitude * std::sin(kTwoPi * hz * double(i) / rate)));
}

TEST(OctaveCheck, analysesNearTwentyTwoKilohertzWithBlockMeans) {
    struct Case {
        int sampleRate;
        int factor;
        double rate;
    };
    const Case cases[] = {
        {44100, 2, 22050}, {48000, 2, 24000}, {96000, 4, 24000}, {8000, 1, 8000}, {192000, 8, 24000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        // The factor keeps the analysis rate at 24000 Hz or below: 192000 / 8 = 24000, while 8000
        // Hz is low enough to stay undecimated.
        EXPECT_EQ(OctaveCheck::decimationFactor(c.sampleRate), c.factor);
        EXPECT_EQ(OctaveCheck::analysisRate(c.sampleRate), c.rate);
        std::vector<float> x;
        appendSine(x, 0.5, c.sampleRate, midiHz(57));
        const PitchTrack track = OctaveCheck::analyse(x, c.sampleRate);
        ASSERT_FALSE(track.isEmpty());
        // Times are frame centres at the decimated rate: the first frame spans 0..1023.
        EXPECT_EQ(track.times()[0], 512 / c.rate);
        // The hop is 512 samples, half a frame, so at 22050 Hz the centres fall at 23.2 ms and
        // 46.4 ms.
        EXPECT_EQ(track.times()[1], 1024 / c.rate);
        for (const float midi : track.midi())
            EXPECT_NEAR(midi, 57, 0.05);
        // Whole-track equality with the reference means every time, pitch and confidence must
        // match exactly, not just within the tolerance above.
        EXPECT_EQ(track, kiv::testing::referenceAnalyse(x, c.sampleRate));
    }
}

// Silence, quiet noise under the RMS floor, loud noise, sung tones, a glide, a tone outside
// 60..1200 Hz: long enough to spread over several stripes of the pool.
TEST(OctaveCheck, tracksEqualThePlainTranscriptionBitForBit) {
    const int rate = 44100;
    std::vector<float> x;
    // A fixed seed keeps the noise, and so the expected track, the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    // A zero-frequency sine gives one second of exact silence.
    appendSine(x, 1.0, rate, 0);
    for (int i = 0; i < rate; ++i)
        x.push_back(0.002f * noise(random));
    for (int i = 0; i < rate; ++i)
        x.push_back(0.3f * noise(random));
    // Seven tones of 1.7 s each follow, some on fractional MIDI numbers.
    for (const double midi : {48.0, 55.3, 62.0, 71.7, 79.0, 41.0, 90.0})
        appendSine(x, 1.7, rate, midiHz(midi), 0.4);
    // A three-second glide rises from MIDI 50 to 70, with each sample's phase taken from the pitch
    // at that sample.
    for (int i = 0; i < 3 * rate; ++i) {
        const double midi = 50 + 20.0 * i / (3 * rate);
        x.push_back(float(0.3 * std::sin(kTwoPi * midiHz(midi) * i / rate)));
    }
    appendSine(x, 2.0, rate, midiHz(60), 0.25);
    const PitchTrack track = OctaveCheck::analyse(x, rate);
    // The input runs 19.9 s, which at 22050 Hz with a 512-sample hop leaves room for about 855
    // frame positions.
    EXPECT_GT(track.size(), 500u);
    EXPECT_TRUE(std::is_sorted(track.times().begin(), track.times().end()));
    EXPECT_EQ(track, kiv::testing::referenceAnalyse(x, rate));

    // The same bits on one thread. The analysis lends the calling thread's place to the pool, so
    // that place is reserved first: one pool thread then runs every stripe.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    pool->reserveThread();
    const PitchTrack onOneThread = OctaveCheck::analyse(x, rate);
    // The reservation is released before the limit is restored, so the pool's counts end where
    // they began for later tests.
    pool->releaseThread();
    pool->setMaxThreadCount(threads);
    EXPECT_EQ(onOneThread, track);
}

// The editor runs each analysis inside QtConcurrent::run, so with as many analyses as pool
// threads every thread waits for its own stripes: those must still run.
TEST(OctaveCheck, analysesWhileEveryPoolThreadWaitsOnAnAnalysis) {
    const int rate = 44100;
    std::vector<float> x;
    for (const double midi : {48.0, 55.0, 62.0})
        appendSine(x, 1.0, rate, midiHz(midi), 0.4);
    const PitchTrack expected = kiv::testing::referenceAnalyse(x, rate);
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // First one thread runs one analysis, then two threads run two, so every pool thread is held
    // by an analysis waiting on its own stripes.
    for (const int busy : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << busy << " threads, " << busy << " analyses");
        pool->setMaxThreadCount(busy);
        std::vector<QFuture<PitchTrack>> analyses;
        for (int i = 0; i < busy; ++i)
            analyses.push_back(QtConcurrent::run([&x] { return OctaveCheck::analyse(x, rate); }));
        // A bound only for a hang: the analyses take well under a second.
        QElapsedTimer waited;
        waited.start();
        const auto allFinished = [&] {
            return std::all_of(analyses.begin(), analyses.end(),
                               [](const auto& f) { return f.isFinished(); });
        };
        // Polling every 5 ms for up to 60 s, instead of blocking on the futures, turns a hang into
        // a failed test rather than a frozen one.
        while (!allFinished() && waited.elapsed() < 60'000)
            QThread::msleep(5);
        const bool finished = allFinished();
        pool->setMaxThreadCount(threads); // frees a stuck analysis, so that the program can end
        // The limit is restored before this assertion because a failing ASSERT returns from the
        // test at once.
        ASSERT_TRUE(finished) << "the analyses wait for stripes that no thread runs";
        for (auto& analysis : analyses)
            EXPECT_EQ(analysis.result(), expected);
    }
}

// The notes run back to back, one second each: note i spans [i, i + 1) at the given pitch.
std::vector<NoteEvent> notesAt(int count, int midi = 60) {
    std::vector<NoteEvent> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back(kiv::testing::note(midi, i, i + 1.0));
    return notes;
}

// Five confident frames in the middle of each note, sung `offsets[i]` semitones from note i.
PitchTrack sung(const std::vector<NoteEvent>& notes, const std::vector<double>& offsets) {
    std::vector<double> times;
    std::vector<float> midi, confidence;
    // Frames are written in start order, so the track's times ascend even when notes are given out
    // of order. The offsets still follow each note's own list index.
    std::vector<std::size_t> order(notes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return notes[a].start < notes[b].start; });
    for (const std::size_t i : order) {
        // These points, 30% to 70% of each note, lie inside the middle part, which runs from 20%
        // to 90% of its length. 0.95 is above the 0.85 confidence cut.
        for (const double at : {0.3, 0.4, 0.5, 0.6, 0.7}) {
            times.push_back(notes[i].start + at * (notes[i].end - notes[i].start));
            midi.push_back(float(notes[i].midi + offsets[i]));
            confidence.push_back(0.95f);
        }
    }
    return PitchTrack(times, midi, confidence);
}

// Notes sung at whole-octave offsets: `groups` lists (offset in octaves, notes there).
std::vector<double> offsetsOf(std::initializer_list<std::pair<int, int>> groups) {
    // For example, {{0, 4}, {-1, 16}} gives four 0s and then sixteen -12s, one per note in list
    // order.
    std::vector<double> offsets;
    for (const auto& [octaves, n] : groups)
        for (int i = 0; i < n; ++i)
            offsets.push_back(12.0 * octaves);
    return offsets;
}

TEST(OctaveCheck, decidesByTheWinningOffsetAndItsShare) {
    struct Case {
        const char* name;
        std::vector<double> offsets;
        OctaveVerdictKind kind;
        int shift;
    };
    // Twenty notes need 12 classified. A winning non-zero offset gives a shift only when its share
    // reaches 0.6 and it has at least three times the count at 0. So 12 of 20, exactly 0.6,
    // shifts, while 13 against 7 falls short of 21 and is mixed. A winner of 0 is a match even at
    // a share of 0.5 through a tie.
    const Case cases[] = {
        {"0:14 -1:6, share 0.7", offsetsOf({{0, 14}, {-1, 6}}), OctaveVerdictKind::match, 0},
        {"0:7 -1:13, 13 < 3 x 7", offsetsOf({{0, 7}, {-1, 13}}), OctaveVerdictKind::mixed, 0},
        {"0:4 -1:16", offsetsOf({{0, 4}, {-1, 16}}), OctaveVerdictKind::shift, -12},
        {"0:4 2:16", offsetsOf({{0, 4}, {2, 16}}), OctaveVerdictKind::shift, 24},
        {"0:5 1:15, 15 >= 3 x 5", offsetsOf({{0, 5}, {1, 15}}), OctaveVerdictKind::shift, 12},
        {"0:4 -1:10 1:6, share 0.5", offsetsOf({{0, 4}, {-1, 10}, {1, 6}}), OctaveVerdictKind::mixed, 0},
        {"0:2 -1:12 1:6, share exactly 0.6", offsetsOf({{0, 2}, {-1, 12}, {1, 6}}), OctaveVerdictKind::shift,
         -12},
        {"0:10 -1:10, the tie goes to 0", offsetsOf({{0, 10}, {-1, 10}}), OctaveVerdictKind::match, 0},
        {"-1:10 1:10, the tie goes to -1", offsetsOf({{-1, 10}, {1, 10}}), OctaveVerdictKind::mixed, 0},
        {"0:4 -1:16, each within a semitone",
         {0.9, -1,  1,   0.5, -11, -13, -12.4, -11.6, -12, -12,
          -12, -12, -12, -12, -12, -12, -12,   -12,   -12, -12},
         OctaveVerdictKind::shift,
         -12},
        {"0:11, one short of 12", offsetsOf({{0, 11}}), OctaveVerdictKind::notEnoughData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<NoteEvent> notes = notesAt(int(c.offsets.size()));
        const OctaveVerdict verdict = OctaveCheck::compare(sung(notes, c.offsets), notes);
        EXPECT_EQ(verdict.kind, c.kind);
        EXPECT_EQ(verdict.shiftSemitones, c.shift);
        EXPECT_EQ(verdict.totalNotes, int(notes.size()));
        EXPECT_EQ(verdict.analysed, int(notes.size()));
        EXPECT_EQ(verdict.classified(), int(notes.size()));
        // Twenty notes need 12, the floor, since 15% of 20 is only 3.
        EXPECT_EQ(verdict.needed, 12);
    }
}

TEST(OctaveCheck, aShiftListsItsMismatchedNotesByTheirIndexInTheGivenList) {
    std::vector<NoteEvent> notes = notesAt(20, 64);
    std::vector<double> offsets = offsetsOf({{0, 4}, {-1, 16}});
    // Given out of time order: indices still name the list.
    std::reverse(notes.begin(), notes.end());
    const OctaveVerdict verdict = OctaveCheck::compare(sung(notes, offsets), notes);
    EXPECT_EQ(verdict.kind, OctaveVerdictKind::shift);
    EXPECT_EQ(verdict.shiftSemitones, -12);
    EXPECT_EQ(verdict.counts, (std::map<int, int>{{0, 4}, {-1, 16}}));
    // An offset absent from counts reads as 0.
    EXPECT_EQ(verdict.count(1), 0);
    std::vector<int> expected;
    for (int i = 4; i < 20; ++i)
        expected.push_back(i);
    EXPECT_EQ(verdict.mismatched, expected);
}

TEST(OctaveCheck, needsFifteenPercentOfTheNotesAndAtLeastTwelve) {
    // needed is 15% of the notes rounded up, with 12 as the floor: 81 × 0.15 = 12.15 gives 13,
    // while 80 gives exactly 12.
    for (const auto& [notes, needed] : {std::pair{40, 12}, {80, 12}, {81, 13}, {100, 15}, {1000, 150}}) {
        SCOPED_TRACE(notes);
        // Every note sung 5 or 6 semitones off: analysed, never classified.
        std::vector<double> offsets;
        for (int i = 0; i < notes; ++i)
            offsets.push_back(i % 2 ? 5 : 6);
        const std::vector<NoteEvent> given = notesAt(notes);
        const OctaveVerdict verdict = OctaveCheck::compare(sung(given, offsets), given);
        EXPECT_EQ(verdict.needed, needed);
        EXPECT_EQ(verdict.kind, OctaveVerdictKind::notEnoughData);
        EXPECT_EQ(verdict.analysed, notes);
        EXPECT_EQ(verdict.classified(), 0);
        EXPECT_TRUE(verdict.counts.empty());
        EXPECT_TRUE(verdict.mismatched.empty());
    }
}

TEST(OctaveCheck, aRecordingShorterThanOneFrameGivesNotEnoughData) {
    const std::vector<float> x(2047, 0.5f); // 1023 samples at 22050 Hz
    const PitchTrack track = OctaveCheck::analyse(x, 44100);
    // Decimated by 2, 2047 samples leave one sample short of a 1024-sample frame, so no frame is
    // produced.
    EXPECT_TRUE(track.isEmpty());
    const std::vector<NoteEvent> notes = notesAt(40);
    const OctaveVerdict verdict = OctaveCheck::compare(track, notes);
    EXPECT_EQ(verdict.kind, OctaveVerdictKind::notEnoughData);
    EXPECT_EQ(verdict.analysed, 0);
    EXPECT_EQ(verdict.totalNotes, 40);
    EXPECT_EQ(verdict.needed, 12);
    // Even with no notes at all, needed never drops below 12.
    EXPECT_EQ(OctaveCheck::compare(PitchTrack(), {}).needed, 12);
}

// One note [10, 12): its middle part is [10.4, 11.8).
TEST(OctaveCheck, readsTheConfidentFramesOfEachNotesMiddlePart) {
    const NoteEvent note = kiv::testing::note(60, 10, 12);
    struct Case {
        const char* name;
        std::vector<double> times;
        std::vector<float> midi;
        std::vector<float> confidence;
        int analysed;
        std::map<int, int> counts;
    };
    // Case 2: the middle two of 40, 47.2, 49.2 and 70 average 48.2, which is 11.8 below the note,
    // so octave -1 with a rest of 0.2. Case 3: the median 49.2 is 10.8 below, octave -1 with a
    // rest of 1.2, past a semitone, so it is analysed but not counted. Case 7: 35 is 25 below,
    // octave -2 with a rest of -1, which still counts.
    const Case cases[] = {
        {"the first frame at the part's start counts, the one at its end does not",
         {10.39, 10.4, 11.79, 11.8},
         {90, 48, 48, 90},
         {1, 1, 1, 1},
         1,
         {{-1, 1}}},
        {"an even count takes the mean of the middle two",
         {10.5, 10.6, 10.7, 10.8},
         {40, 47.2, 49.2, 70},
         {1, 1, 1, 1},
         1,
         {{-1, 1}}},
        {"an odd count takes the middle value", {10.5, 10.6, 10.7}, {47.2, 49.2, 70}, {1, 1, 1}, 1, {}},
        {"confidence 0.85 or less is left out",
         {10.5, 10.6, 10.7},
         {60, 72, 72},
         {0.95f, 0.84f, 0.5f},
         0,
         {}},
        {"one confident value is not enough", {10.5}, {60}, {1}, 0, {}},
        {"a median 6 above rounds to +1 with a rest of -6", {10.5, 10.6}, {66, 66}, {1, 1}, 1, {}},
        {"two octaves and a semitone below", {10.5, 10.6}, {35, 35}, {1, 1}, 1, {{-2, 1}}},
        {"three octaves below is beyond the offsets", {10.5, 10.6}, {24, 24}, {1, 1}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OctaveVerdict verdict =
            OctaveCheck::compare(PitchTrack(c.times, c.midi, c.confidence), {&note, 1});
        EXPECT_EQ(verdict.analysed, c.analysed);
        EXPECT_EQ(verdict.counts, c.counts);
    }
    // A note without length is neither analysed nor counted.
    const NoteEvent empty = kiv::testing::note(60, 10.5, 10.5);
    EXPECT_EQ(OctaveCheck::compare(PitchTrack({10.5, 10.5}, {60, 60}, {1, 1}), {&empty, 1}).analysed, 0);
}

} // namespace
