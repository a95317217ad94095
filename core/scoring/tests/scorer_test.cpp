/*
 * Tests the three static Scorer functions through case tables, each row run in a loop that tags
 * failures with its description. sortedByTime orders samples by time, holdFraction gives the share
 * of a note's check points whose nearest sample lies within the level's tolerance, and score sums
 * that over the notes to be sung into judged notes, hits and two fractions. The rows build notes
 * and samples with the runfixtures.h helpers note, accompaniment, every10ms, onPitchOnlyAt and at.
 */
#include "core/scoring/scorer.h"
#include "runfixtures.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace kiv {
namespace {

// The default end bound for holdFraction rows: with it nothing is cut at the end unless a row sets
// its own toSec.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using testing::accompaniment;
using testing::at;
using testing::every10ms;
using testing::note;
using testing::onPitchOnlyAt;

// Check points are 0.025 s apart, as the four-point row shows, and are reached by repeated
// addition, so rounding decides the count: for 0 to 0.2 s, eight additions land just under 0.2 and
// a ninth point is taken. Each point is judged on its nearest sample, and at equal distance the
// later sample wins.
TEST(Scorer, holdFractionCountsCheckPointsByRepeatedAdditionAndJudgesTheirNearestSamples) {
    // The last three members have defaults, so most rows stop at the expected fraction; fromSec,
    // offsetSec and toSec are added in that order only where a row needs them.
    const struct {
        const char* what;
        NoteEvent note;
        std::vector<PitchSample> samples;
        const Difficulty& level;
        // nullopt means the note is not judged at all, as for the 0.01 s note or one that ended
        // before fromSec; 0.0 means it was judged and nothing held.
        std::optional<double> fraction;
        double fromSec = 0;
        double offsetSec = 0;
        double toSec = kInfinity;
    } cases[] = {
        {"0-0.1 s on pitch", note(60, 0, 0.1), every10ms(0, 0.1, 60), Difficulty::medium(), 1.0},
        // In tune only at 0: one of four points (0, 0.025, 0.05, 0.075).
        {"0-0.1 s has four points", note(60, 0, 0.1), onPitchOnlyAt(0, 0.1, 60, 0), Difficulty::medium(),
         0.25},
        // After eight additions t is just below 0.2: a ninth point, which finds the sample at 0.2.
        {"0-0.2 s has nine points", note(60, 0, 0.2), onPitchOnlyAt(0, 0.2, 60, 0.2), Difficulty::medium(),
         1.0 / 9},
        {"0.01 s is not judged", note(60, 0, 0.01), every10ms(0, 0.01, 60), Difficulty::medium(),
         std::nullopt},
        {"0.0125 s has one point", note(60, 0, 0.0125), onPitchOnlyAt(0, 0.0125, 60, 0), Difficulty::medium(),
         1.0},
        {"0.59 off at Средне", note(60, 0, 0.1), every10ms(0, 0.1, 60.59), Difficulty::medium(), 1.0},
        {"0.61 off at Средне", note(60, 0, 0.1), every10ms(0, 0.1, 60.61), Difficulty::medium(), 0.0},
        {"0.44 off at Сложно", note(60, 0, 0.1), every10ms(0, 0.1, 59.56), Difficulty::hard(), 1.0},
        {"a semitone off at Легко", note(60, 0, 0.1), every10ms(0, 0.1, 61), Difficulty::easy(), 1.0},
        {"0.6 off at Средне", note(0, 0, 0.1), every10ms(0, 0.1, 0.6), Difficulty::medium(), 1.0},
        {"0.46 off at Сложно", note(60, 0, 0.1), every10ms(0, 0.1, 60.46), Difficulty::hard(), 0.0},
        // The level's octave freedom is not consulted here.
        {"an octave up at Легко", note(60, 0, 0.1), every10ms(0, 0.1, 72), Difficulty::easy(), 0.0},
        {"no samples", note(60, 0, 0.1), {}, Difficulty::medium(), 0.0},
        {"tie: the later sample counts", note(60, 0, 0.0125), at({{-0.01, 62}, {0.01, 60}}),
         Difficulty::medium(), 1.0},
        {"tie: the later sample counts, off", note(60, 0, 0.0125), at({{-0.01, 60}, {0.01, 62}}),
         Difficulty::medium(), 0.0},
        {"a sample exactly a radius after", note(60, 0, 0.0125), at({{0.08, 60}}), Difficulty::medium(), 1.0},
        {"a sample exactly a radius before", note(60, 0, 0.0125), at({{-0.08, 60}}), Difficulty::medium(),
         1.0},
        {"a sample beyond the radius", note(60, 0, 0.0125), at({{0.0801, 60}}), Difficulty::medium(), 0.0},
        // 0.1 - 0.08 rounds to 0.020000000000000004, above the sample; its distance is still 0.08.
        {"a sample exactly a radius before, where t - radius rounds above it", note(60, 0.1, 0.12),
         at({{0.02, 60}}), Difficulty::medium(), 1.0},
        {"the nearer of two beats the later", note(60, 0, 0.0125), at({{-0.004, 60}, {0.005, 62}}),
         Difficulty::medium(), 1.0},
        // Points 0.05 and 0.075 only.
        {"fromSec cuts the span", note(60, 0, 0.1), onPitchOnlyAt(0.04, 0.1, 60, 0.05), Difficulty::medium(),
         0.5, 0.05},
        {"toSec cuts the span", note(60, 0, 0.1), onPitchOnlyAt(0, 0.06, 60, 0), Difficulty::medium(), 0.5, 0,
         0, 0.05},
        {"the offset moves the note", note(60, 1, 1.1), every10ms(1.5, 1.6, 60), Difficulty::medium(), 1.0, 0,
         0.5},
        {"the offset moves it off the sung part", note(60, 1, 1.1), every10ms(1.0, 1.1, 60),
         Difficulty::medium(), 0.0, 0, 0.5},
        {"a note ended before fromSec", note(60, 0, 0.1), every10ms(0, 0.1, 60), Difficulty::medium(),
         std::nullopt, 0.095},
    };
    for (const auto& c : cases) {
        // holdFraction is handed an already sorted list here, while score takes raw samples: its
        // "samples in any order" row passes a reversed list.
        const std::vector<PitchSample> sorted = Scorer::sortedByTime(c.samples);
        // Octave freedom is passed as false in every row, so an octave-up voice fails here even at
        // Легко; score's "octave up at Легко" row passes with the same flag.
        const std::optional<double> fraction =
            Scorer::holdFraction(c.note, sorted, c.level, false, c.fromSec, c.offsetSec, c.toSec);
        // Presence is checked first and fatally, so the dereference below only runs when both
        // sides hold a value.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value()) << c.what;
        if (fraction) {
            // Exact equality on doubles: the computed ratio must match the expected one bit for
            // bit, as with 1.0 / 9.
            EXPECT_EQ(*fraction, *c.fraction) << c.what;
        }
    }
}

// toneFraction behaves as the mean hold fraction of the judged notes and hitFraction as hits over
// judged: one note held at exactly 0.5 gives tone 0.5 at both levels, but a hit only at Средне.
TEST(Scorer, scoreCountsHitsAndToneOverTheJudgedNotes) {
    // One sample on each of the four check points of a 0.1 s note, two in tune and two a whole
    // tone off, giving a hold fraction of exactly 0.5.
    const std::vector<PitchSample> halfInTune = at({{0, 60}, {0.025, 60}, {0.05, 62}, {0.075, 62}});
    std::vector<PitchSample> reversed = every10ms(0, 0.1, 60);
    std::reverse(reversed.begin(), reversed.end());
    const struct {
        const char* what;
        std::vector<NoteEvent> notes;
        std::vector<PitchSample> samples;
        const Difficulty& level;
        bool octaveFree;
        int judged;
        int hits;
        double hitFraction;
        double toneFraction;
        // Only the last row sets an end bound: with 0.5 s, the note starting at 1 s is left out of
        // judged.
        std::optional<double> toSec = std::nullopt;
    } cases[] = {
        {"one note on pitch",
         {note(60, 0, 0.1)},
         every10ms(0, 0.1, 60),
         Difficulty::medium(),
         false,
         1,
         1,
         1,
         1},
        {"samples in any order", {note(60, 0, 0.1)}, reversed, Difficulty::medium(), false, 1, 1, 1, 1},
        {"an octave up at Легко",
         {note(60, 0, 0.1)},
         every10ms(0, 0.1, 72),
         Difficulty::easy(),
         false,
         1,
         1,
         1,
         1},
        {"an octave up at Средне",
         {note(60, 0, 0.1)},
         every10ms(0, 0.1, 72),
         Difficulty::medium(),
         false,
         1,
         0,
         0,
         0},
        {"an octave up at Средне, octave-free",
         {note(60, 0, 0.1)},
         every10ms(0, 0.1, 72),
         Difficulty::medium(),
         true,
         1,
         1,
         1,
         1},
        {"exactly the needed half at Средне",
         {note(60, 0, 0.1)},
         halfInTune,
         Difficulty::medium(),
         false,
         1,
         1,
         1,
         0.5},
        {"half is short of Сложно's need",
         {note(60, 0, 0.1)},
         halfInTune,
         Difficulty::hard(),
         false,
         1,
         0,
         0,
         0.5},
        {"a note not sung is not counted",
         {note(60, 0, 0.1), accompaniment(64, 0.2, 0.3)},
         every10ms(0, 0.3, 60),
         Difficulty::medium(),
         false,
         1,
         1,
         1,
         1},
        {"two notes, one hit",
         {note(60, 0, 0.1), note(67, 0.5, 0.6)},
         every10ms(0, 0.6, 60),
         Difficulty::medium(),
         false,
         2,
         1,
         0.5,
         0.5},
        {"no samples: only the notes long enough are judged",
         {note(60, 0, 0.1), note(62, 1, 1.01), note(64, 2, 2.5)},
         {},
         Difficulty::medium(),
         false,
         2,
         0,
         0,
         0},
        {"no notes", {}, every10ms(0, 0.1, 60), Difficulty::medium(), false, 0, 0, 0, 0},
        {"a note after the end bound",
         {note(60, 0, 0.1), note(62, 1, 1.1)},
         every10ms(0, 1.1, 60),
         Difficulty::medium(),
         false,
         1,
         1,
         1,
         1,
         0.5},
    };
    for (const auto& c : cases) {
        // The trailing zeros are the start and offset arguments, so every note is judged from its
        // own start.
        const ScoreResult result = Scorer::score(c.notes, c.samples, c.level, c.octaveFree, c.toSec, 0, 0);
        EXPECT_EQ(result.judged, c.judged) << c.what;
        EXPECT_EQ(result.hits, c.hits) << c.what;
        // With no notes, judged is 0 and both fractions are expected to be 0.
        EXPECT_EQ(result.hitFraction, c.hitFraction) << c.what;
        EXPECT_EQ(result.toneFraction, c.toneFraction) << c.what;
    }
}

TEST(Scorer, sortedByTimeKeepsEqualTimesInTheirOrder) {
    // Enough samples that the sort cannot get by with insertion alone; the pitch numbers them.
    std::vector<PitchSample> samples;
    // Times (i * 7) % 5 cycle 0, 2, 4, 1, 3, so 200 samples fall into five equal groups of 40,
    // interleaved; the pitch holds each sample's original index.
    for (int i = 0; i < 200; ++i)
        samples.push_back({double((i * 7) % 5), double(i), 0.1});
    const std::vector<PitchSample> sorted = Scorer::sortedByTime(samples);
    ASSERT_EQ(sorted.size(), samples.size());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1].time, sorted[i].time) << i;
        // Within a group of equal times the indices must still rise, which only holds if the sort
        // keeps equal elements in their input order.
        if (sorted[i - 1].time == sorted[i].time) {
            EXPECT_LT(sorted[i - 1].midi, sorted[i].midi) << i;
        }
    }
}

} // namespace
} // namespace kiv
