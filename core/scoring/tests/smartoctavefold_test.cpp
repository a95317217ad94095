/*
 * Checks SmartOctaveFold, which picks an octave shift k for a sung MIDI value from the notes
 * sounding near time t. The fold leans towards the previous k, and it starts afresh wherever
 * voiceLineBreaks finds a pause between samples. foldK is tested on single values, foldTrail over
 * samples written into an array, and liveK on the recent samples before a live one. Notes not sung
 * are ignored, so a fold built only from them is empty.
 */
#include "core/scoring/smartoctavefold.h"
#include "runfixtures.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kiv {
namespace {

using testing::accompaniment;
using testing::at;
using testing::note;

// The pause is measured in either order: samples 0.16 s apart keep the line, while 0.17 s apart
// breaks it.
TEST(SmartOctaveFold, voiceLineBreaksAfterMoreThanAHundredAndSixtyMilliseconds) {
    const struct {
        double a, b;
        bool breaks;
    } cases[] = {
        {1.0, 1.16, false}, {1.16, 1.0, false}, {1.0, 1.17, true}, {1.17, 1.0, true}, {2.0, 2.0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(voiceLineBreaks(c.a, c.b), c.breaks) << c.a << " " << c.b;
}

TEST(SmartOctaveFold, foldsTowardsTheNearestNoteWithHysteresis) {
    const std::vector<NoteEvent> one = {note(60, 1, 2)};
    // Same start: sorted by MIDI number, 60 comes first and wins the tie at 66 (residual 6 either
    // way), whatever the input order.
    const std::vector<NoteEvent> tied = {note(72, 1, 2), note(60, 1, 2)};
    // The long note is only found through the longest duration in the binary search; the short
    // one, nearer in pitch, ended too long before.
    const std::vector<NoteEvent> longFirst = {note(49, 0, 10), note(60, 8, 8.2)};
    // 72.3 over 60 gives k 1 (60.3 after one octave down). For 66.4, k 0 leaves 6.4 and k 1 leaves
    // 5.6. With no previous k, or a far one, the nearer k 1 wins. After k 0 the fold stays at 0,
    // but 67 (7 against 5) moves it to 1. Notes count from 0.15 s before their start to 0.15 s
    // after their end. With no such note, the previous k, or else 0, is kept.
    const struct {
        const char* what;
        std::vector<NoteEvent> notes;
        std::optional<int> prevK;
        double midi;
        double t;
        int k;
    } cases[] = {
        {"72.3 over 60", one, std::nullopt, 72.3, 1.5, 1},
        {"66.4 over 60 after k 0", one, 0, 66.4, 1.5, 0},
        {"66.4 over 60 at a line's start", one, std::nullopt, 66.4, 1.5, 1},
        {"66.4 over 60 after k 3", one, 3, 66.4, 1.5, 1},
        {"67 over 60 after k 0: a residual of exactly 5 is not more", one, 0, 67, 1.5, 1},
        {"an octave below", one, 0, 47.8, 1.5, -1},
        {"79.2 over 60 and 67", {note(60, 1, 2), note(67, 1.5, 2.5)}, std::nullopt, 79.2, 1.8, 1},
        {"the tie goes to the lower of two notes", tied, std::nullopt, 66, 1.5, 1},
        {"a note ended within 0.15 s", one, std::nullopt, 72, 2.1, 1},
        {"a note starting within 0.15 s", one, std::nullopt, 72, 0.9, 1},
        {"no note near: previous k", one, 2, 72, 2.2, 2},
        {"no note near at a line's start", one, std::nullopt, 72, 0.8, 0},
        {"a long note", longFirst, std::nullopt, 60.2, 9.5, 1},
        {"every note not sung", {accompaniment(60, 1, 2)}, -1, 72, 1.5, -1},
        {"every note not sung, line start", {accompaniment(60, 1, 2)}, std::nullopt, 72, 1.5, 0},
    };
    for (const auto& c : cases) {
        const SmartOctaveFold fold(c.notes);
        EXPECT_EQ(fold.foldK(c.prevK, c.midi, c.t), c.k) << c.what;
    }
    EXPECT_TRUE(SmartOctaveFold(std::vector<NoteEvent>{accompaniment(60, 1, 2)}).isEmpty());
    EXPECT_FALSE(SmartOctaveFold(one).isEmpty());
}

TEST(SmartOctaveFold, foldTrailRestartsAtLineBreaksAndWritesOnlyItsSamples) {
    const SmartOctaveFold fold(std::vector<NoteEvent>{note(60, 0, 2)});
    // Note time = sample time - 1.
    const std::vector<PitchSample> samples = at({{1.0, 60.1}, {1.05, 66.4}, {1.3, 66.4}, {1.35, 72.2}});
    // The four samples fill the first four slots, and the last two keep the 99 they started with.
    std::vector<int> out(6, 99);
    fold.foldTrail(samples, out, 1.0);
    EXPECT_EQ(out, (std::vector<int>{0, 0, 1, 1, 99, 99}));
}

TEST(SmartOctaveFold, liveKContinuesTheLastUnbrokenRunOfRecentSamples) {
    // With an offset of 10, the samples at 10.5 fall at note time 0.5, inside the note. In the
    // last case the 0.45 s pause before 10.5 cuts off the k 0 run, so only the later run at k 1
    // carries over to the live 66.4.
    const SmartOctaveFold fold(std::vector<NoteEvent>{note(60, 0, 3)});
    const struct {
        const char* what;
        std::vector<PitchSample> recent;
        double t;
        int k;
    } cases[] = {
        {"after a run at k 0", at({{10.5, 60.2}, {10.55, 60.1}}), 10.6, 0},
        {"after a break", at({{10.5, 60.2}, {10.55, 60.1}}), 10.8, 1},
        {"with nothing before", {}, 10.6, 1},
        {"only the last run counts", at({{10.0, 60.0}, {10.05, 66.4}, {10.5, 66.4}, {10.55, 66.4}}), 10.6, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fold.liveK(c.recent, 66.4, c.t, 10.0), c.k) << c.what;
}

} // namespace
} // namespace kiv
