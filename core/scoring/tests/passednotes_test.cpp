#include "core/scoring/passednotes.h"
#include "core/scoring/scorer.h"
#include "runfixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kiv {
namespace {

using testing::accompaniment;
using testing::every10ms;
using testing::note;

constexpr double kInf = std::numeric_limits<double>::infinity();

NoteVerdict verdictAfter(PassedNotes& passed, const std::vector<PitchSample>& samples, double now,
                         double heardUntil, double fromSec = 0) {
    passed.update(false, samples, 0, fromSec, now, heardUntil);
    return passed.verdicts()[0];
}

TEST(PassedNotes, judgesAnEndedNoteProvisionallyUntilEverySampleThatMattersCanExist) {
    // At "Средне" the radius is 0.08 s: a note ending at 10.0 s is final from 10.08 s on.
    const struct {
        const char* what;
        double pitch;
        double heardUntil;
        NoteVerdict verdict;
    } cases[] = {
        {"on pitch, heard until 10.079", 60, 10.079, NoteVerdict::provisionalPass},
        {"on pitch, heard until 10.08", 60, 10.08, NoteVerdict::finalPass},
        {"off pitch, heard until 10.079", 61, 10.079, NoteVerdict::provisionalMiss},
        {"off pitch, heard until 10.08", 61, 10.08, NoteVerdict::finalMiss},
    };
    for (const auto& c : cases) {
        PassedNotes passed({note(60, 9, 10)}, Difficulty::medium());
        EXPECT_EQ(verdictAfter(passed, every10ms(9, 10.07, c.pitch), 10.05, c.heardUntil), c.verdict)
            << c.what;
    }
    PassedNotes passed({note(60, 9, 10)}, Difficulty::medium());
    EXPECT_EQ(verdictAfter(passed, every10ms(9, 10.1, 60), 10.5, 10.5), NoteVerdict::finalPass);
    EXPECT_EQ(verdictAfter(passed, every10ms(9, 10.1, 60), 9.99, 10.5), NoteVerdict::none)
        << "sounding again after a jump back";

    // Started 10 s before the playhead: found only by looking back as far as the longest note.
    PassedNotes longNote({note(60, 0, 10)}, Difficulty::medium());
    EXPECT_EQ(verdictAfter(longNote, every10ms(0, 10.1, 60), 10.05, 10.1), NoteVerdict::finalPass);
}

TEST(PassedNotes, holdsToTheEdgesOfItsRules) {
    const struct {
        const char* what;
        NoteEvent note;
        std::vector<PitchSample> samples;
        double now, heardUntil;
        NoteVerdict verdict;
    } cases[] = {
        // 0.455 - 0.08 - 0.3 is 3 x 0.025 as the double product: judged from the samples.
        {"exactly three check steps heard", note(60, 0.3, 1), every10ms(0.3, 0.5, 60), 1, 0.455,
         NoteVerdict::provisionalPass},
        {"a hair less: the live mark, which is off", note(60, 0.3, 1), every10ms(0.3, 0.5, 60), 1,
         std::nextafter(0.455, 0.0), NoteVerdict::provisionalMiss},
        // 0.1 - 0.08 rounds to 0.020000000000000004: only the window's slack keeps the sample.
        {"the one sample exactly a radius before the start", note(60, 0.1, 0.12), testing::at({{0.02, 60}}),
         0.5, 0.5, NoteVerdict::finalPass},
    };
    for (const auto& c : cases) {
        PassedNotes passed({c.note}, Difficulty::medium());
        EXPECT_EQ(verdictAfter(passed, c.samples, c.now, c.heardUntil), c.verdict) << c.what;
    }
}

TEST(PassedNotes, judgesAProvisionalVerdictOnWhatWasHeardARadiusAgoInTheListsTail) {
    // Heard until 9.6 s: check points up to 9.52 s, 21 of them, 11 on pitch (9.0 to 9.25 s): a
    // pass at "Средне". Counting points up to 9.6 s would make it 11 of 24, a miss.
    std::vector<PitchSample> partly = every10ms(9, 9.25, 60);
    for (const PitchSample& s : every10ms(9.26, 9.6, 61))
        partly.push_back(s);
    PassedNotes passed({note(60, 9, 10)}, Difficulty::medium());
    EXPECT_EQ(verdictAfter(passed, partly, 10, 9.6), NoteVerdict::provisionalPass);

    // A first pass over the note sung on pitch exactly at its check points, then a second one
    // after a jump back, a semitone off and 0.01 s beside them. Provisionally only the tail counts,
    // found by walking back to the first sample more than a second before the note; finally
    // every sample does, and the first pass is nearer.
    std::vector<PitchSample> twice;
    for (int i = 0; i < 40; ++i)
        twice.push_back({9 + i * 0.025, 60, 0.1});
    for (int i = 0; i < 300; ++i)
        twice.push_back({7 + i * 0.01 + 0.01, 61, 0.1});
    PassedNotes again({note(60, 9, 10)}, Difficulty::medium());
    EXPECT_EQ(verdictAfter(again, twice, 10, 10.05), NoteVerdict::provisionalMiss);
    EXPECT_EQ(verdictAfter(again, twice, 10, 10.08), NoteVerdict::finalPass);

    // The tail's walk passes over at most 4000 samples: here 4000 just after the note hide it.
    std::vector<PitchSample> crowded = every10ms(9, 10, 60);
    crowded.insert(crowded.end(), PassedNotes::kLiveWindowSamples, PitchSample{10.05, 61, 0.1});
    PassedNotes capped({note(60, 9, 10)}, Difficulty::medium());
    EXPECT_EQ(verdictAfter(capped, crowded, 10, 10.07), NoteVerdict::provisionalMiss);
    crowded.resize(crowded.size() - 1000);
    EXPECT_EQ(verdictAfter(capped, crowded, 10, 10.07), NoteVerdict::provisionalPass);
}

TEST(PassedNotes, takesTheLiveMarkWhileTooLittleOfTheNoteWasHeard) {
    // Heard: 10.079 - 0.08 - 9.96 = 0.039 s, under three check steps. Final, the note is judged.
    PassedNotes passed({note(60, 9.96, 10), note(62, 11, 12)}, Difficulty::medium());
    const std::vector<PitchSample> offPitch = every10ms(9.9, 10.07, 65);
    EXPECT_EQ(verdictAfter(passed, offPitch, 10.05, 10.079), NoteVerdict::provisionalMiss);
    passed.setLiveHit(0, true);
    passed.setLiveHit(2, true); // out of range: ignored
    EXPECT_EQ(verdictAfter(passed, offPitch, 10.05, 10.079), NoteVerdict::provisionalPass);
    EXPECT_EQ(verdictAfter(passed, offPitch, 10.05, 10.08), NoteVerdict::finalMiss);

    // A note that ended before the run began cannot be judged from samples: a provisional verdict
    // from the live mark, then a final miss.
    PassedNotes early({note(60, 9, 10)}, Difficulty::medium());
    early.setLiveHit(0, true);
    EXPECT_EQ(verdictAfter(early, every10ms(9, 10, 60), 10.05, 10.079, 10.0), NoteVerdict::provisionalPass);
    EXPECT_EQ(verdictAfter(early, every10ms(9, 10, 60), 10.05, 10.08, 10.0), NoteVerdict::finalMiss);

    // Heard is counted from the run's start: 10.079 - 0.08 - 9.95 = 0.049 s.
    PassedNotes late({note(60, 9, 10)}, Difficulty::medium());
    EXPECT_EQ(verdictAfter(late, every10ms(9, 10, 60), 10.05, 10.079, 9.95), NoteVerdict::provisionalMiss);
    EXPECT_EQ(verdictAfter(late, every10ms(9, 10, 60), 10.05, 10.08, 9.95), NoteVerdict::finalPass);
}

TEST(PassedNotes, forgetsVerdictsOnANewOffsetAndMarksTooOnInvalidate) {
    PassedNotes passed({note(60, 0, 1), accompaniment(62, 2, 3)}, Difficulty::medium());
    const std::vector<PitchSample> samples = every10ms(0, 3, 60);
    passed.setLiveHit(0, true);
    passed.update(false, samples, 0, 0, 3.5, kInf);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::finalPass);
    EXPECT_EQ(passed.verdicts()[1], NoteVerdict::none) << "not sung";

    // Long past the note, it is no longer visited: its verdict stays.
    passed.update(false, samples, 0, 0, 20, kInf);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::finalPass);
    passed.update(false, samples, 0.01, 0, 20, kInf);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::none);
    EXPECT_EQ(passed.liveHits()[0], 1);
    // The same holds for the octave switch and the run's start.
    passed.update(false, samples, 0.01, 0, 3.5, kInf);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::finalPass);
    passed.update(true, samples, 0.01, 0, 20, kInf);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::none);
    passed.update(true, samples, 0.01, 0, 3.5, kInf);
    passed.update(true, samples, 0.01, 0.1, 20, kInf);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::none);

    passed.update(true, samples, 0.01, 0.1, 3.5, kInf);
    passed.invalidate();
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::none);
    EXPECT_EQ(passed.liveHits()[0], 0);
}

TEST(PassedNotes, rescansFromTheFirstSampleWhenTheListShrinks) {
    PassedNotes passed({note(60, 0, 1)}, Difficulty::medium());
    passed.setLiveHit(0, true);
    EXPECT_EQ(verdictAfter(passed, every10ms(0, 3, 60), 3, 3), NoteVerdict::finalPass);
    // A restart: a shorter list whose samples were never seen. Without the rescan the final pass
    // would stand.
    EXPECT_EQ(verdictAfter(passed, every10ms(0, 1.5, 65), 3, 3), NoteVerdict::finalMiss);
    EXPECT_EQ(passed.liveHits()[0], 0);
    EXPECT_EQ(passed.consumed(), every10ms(0, 1.5, 65).size());
    passed.reset();
    EXPECT_EQ(passed.consumed(), 0u);
}

TEST(PassedNotes, reopensOnlyTheFinalVerdictsThatARewrittenSampleCanReach) {
    // Judged ends (end + radius 0.08): 9.08, exactly 9.95, and 10.03.
    PassedNotes passed({note(60, 8, 9), note(60, 9.2, 9.87), note(60, 9.9, 9.95)}, Difficulty::medium());
    std::vector<PitchSample> samples = every10ms(8, 10, 61);
    passed.update(false, samples, 0, 0, 12, 12);
    for (NoteVerdict v : passed.verdicts())
        EXPECT_EQ(v, NoteVerdict::finalMiss);

    // Every sample is now on pitch, but only a rewrite at 9.95 s is reported.
    for (PitchSample& s : samples)
        s.midi = 60;
    passed.lowerDirtyFrom(9.95);
    EXPECT_EQ(passed.dirtyFrom(), 9.95);
    passed.update(false, samples, 0, 0, 12, 12);
    EXPECT_EQ(passed.verdicts()[0], NoteVerdict::finalMiss);
    EXPECT_EQ(passed.verdicts()[1], NoteVerdict::finalPass);
    EXPECT_EQ(passed.verdicts()[2], NoteVerdict::finalPass);
    EXPECT_EQ(passed.dirtyFrom(), kInf);

    // A sample appended at an earlier time reopens the notes it can reach as well.
    PassedNotes appended({note(60, 8, 9), note(60, 9.2, 9.87)}, Difficulty::medium());
    std::vector<PitchSample> sparse;
    for (int i = 0; i <= 10; ++i)
        sparse.push_back({8 + i * 0.2, 61, 0.1});
    appended.update(false, sparse, 0, 0, 12, 12);
    for (const PitchSample& s : every10ms(9.2, 9.87, 60))
        sparse.push_back(s);
    appended.update(false, sparse, 0, 0, 12, 12);
    EXPECT_EQ(appended.verdicts()[0], NoteVerdict::finalMiss);
    EXPECT_EQ(appended.verdicts()[1], NoteVerdict::finalPass);
}

TEST(PassedNotes, usesTheOctaveSwitchAsGiven) {
    for (const bool octaveFree : {false, true}) {
        PassedNotes passed({note(60, 0, 1)}, Difficulty::easy());
        passed.update(octaveFree, every10ms(0, 1.2, 72), 0, 0, 2, 2);
        EXPECT_EQ(passed.verdicts()[0], octaveFree ? NoteVerdict::finalPass : NoteVerdict::finalMiss);
    }
}

// A 100-note run: notes on pitch, a semitone off, an octave up, half on and half off, or not sung,
// with pauses between some; a frame every 2048 / 44100 s; now and then a rewrite of the sample two
// frames back, as the octave guard makes them.
TEST(PassedNotes, endsARunWithAsManyFinalPassesAsTheScorerCountsHits) {
    const double frameSec = 2048.0 / 44100.0;
    const double heardLag = 0.12;
    const double fromSec = 0.5;
    std::vector<NoteEvent> notes;
    std::vector<int> modes;
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    double t = 0.2;
    for (int i = 0; i < 100; ++i) {
        const double length = 0.15 + double(next() % 60) / 100;
        const int mode = int(next() % 5);
        const int midi = 55 + int(next() % 12);
        notes.push_back(mode == 4 ? accompaniment(midi, t, t + length) : note(midi, t, t + length));
        modes.push_back(mode);
        t += length + (next() % 3 == 0 ? 0.4 : 0.0);
    }
    const auto sungAt = [&](double time) -> std::optional<double> {
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const NoteEvent& n = notes[i];
            if (time < n.start - 0.05 || time >= n.end + 0.05)
                continue;
            switch (modes[i]) {
            case 0:
                return n.midi + 0.2;
            case 1:
                return n.midi + 1.4;
            case 2:
                return n.midi + 12.1;
            case 3:
                return time < (n.start + n.end) / 2 ? n.midi - 0.3 : n.midi + 0.9;
            default:
                return n.midi + 3.0;
            }
        }
        return std::nullopt; // a pause
    };

    for (const Difficulty& level : Difficulty::all()) {
        PassedNotes passed(notes, level);
        std::vector<PitchSample> samples;
        int frame = 0;
        for (double position = 0; position < t + 1; position += 0.016) {
            for (; frame * frameSec <= position - heardLag; ++frame) {
                const double time = frame * frameSec;
                if (const std::optional<double> midi = sungAt(time))
                    samples.push_back({time, *midi, 0.1});
                if (frame % 7 == 0 && samples.size() >= 2) {
                    PitchSample& old = samples[samples.size() - 2];
                    old.midi += old.midi > 70 ? -12 : 0.45;
                    passed.lowerDirtyFrom(old.time);
                }
            }
            passed.update(level.ignoresOctave, samples, 0, fromSec, position, position - heardLag);
        }
        passed.update(level.ignoresOctave, samples, 0, fromSec, t + 1, kInf);

        const ScoreResult result = Scorer::score(notes, samples, level, false, std::nullopt, fromSec, 0);
        const auto finalPasses =
            std::count(passed.verdicts().begin(), passed.verdicts().end(), NoteVerdict::finalPass);
        const auto judgedOrMissed =
            std::count_if(passed.verdicts().begin(), passed.verdicts().end(), [](NoteVerdict v) {
                return v == NoteVerdict::finalPass || v == NoteVerdict::finalMiss;
            });
        EXPECT_EQ(finalPasses, result.hits) << level.name.toStdString();
        EXPECT_GT(result.hits, 0) << level.name.toStdString();
        EXPECT_LT(result.hits, result.judged) << level.name.toStdString();
        const auto sung =
            std::count_if(notes.begin(), notes.end(), [](const NoteEvent& n) { return !n.notSung; });
        EXPECT_EQ(judgedOrMissed, sung) << level.name.toStdString();
    }
}

} // namespace
} // namespace kiv
