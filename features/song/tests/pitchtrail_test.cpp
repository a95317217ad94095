// The pitch trail alone: what a push stores, what a trim drops, and which copies a rewrite of the
// octave guard reaches.
#include "features/song/pitchtrail.h"

#include <gtest/gtest.h>
#include <vector>

namespace kiv {
namespace {

// Every test sample has the same third field, 0.25, so only time and midi tell these samples
// apart.
PitchSample sampleAt(double time, double midi = 60) {
    return PitchSample{time, midi, 0.25};
}

// Reduces samples to their midi values so a whole sequence compares in one EXPECT_EQ.
std::vector<double> midisOf(const std::vector<PitchSample>& samples) {
    std::vector<double> out;
    for (const PitchSample& s : samples)
        out.push_back(s.midi);
    return out;
}

// Six samples, one every 0.5 s from 0.
PitchTrail trailOfSix() {
    PitchTrail trail;
    // The samples sit at 0, 0.5, …, 2.5 s with midi 60 to 65, so each sample's midi is 60 plus
    // twice its time.
    for (int i = 0; i < 6; ++i)
        trail.push(sampleAt(0.5 * i, 60 + i));
    return trail;
}

TEST(PitchTrail, trimsOnlyTheRecentSamplesAndKeepsOneSungAtTheCut) {
    PitchTrail trail = trailOfSix();
    // Cutting at 1.5 s keeps the samples at 1.5, 2 and 2.5 s (midi 63 to 65) in recent(),
    // including the one exactly at the cut.
    trail.trimBefore(1.5);
    EXPECT_EQ(midisOf(trail.recent()), (std::vector<double>{63, 64, 65}));
    EXPECT_EQ(trail.samples().size(), 6u) << "the run keeps every sample for its score";
    EXPECT_EQ(trail.guardWindowSize(), PitchTrail::kGuardWindowSize);
}

TEST(PitchTrail, aRewriteReachesEveryCopyStillStoredAndOnlyTheWindowsSamples) {
    struct Case {
        const char* what;
        bool trimFirst; // the recent samples lost the older half before the rewrite
        // Places back from the newest sample: 1 is the newest, 4 is the window's oldest in these
        // cases, and 5 lies outside it.
        int back;
        std::optional<double> time;
        std::vector<double> samples;
        std::vector<double> recent;
    };
    const std::vector<Case> cases{
        {"the newest", false, 1, 2.5, {60, 61, 62, 63, 64, 72}, {60, 61, 62, 63, 64, 72}},
        {"the window's oldest", false, 4, 1.0, {60, 61, 72, 63, 64, 65}, {60, 61, 72, 63, 64, 65}},
        {"beyond the window", false, 5, std::nullopt, {60, 61, 62, 63, 64, 65}, {60, 61, 62, 63, 64, 65}},
        {"no place back", false, 0, std::nullopt, {60, 61, 62, 63, 64, 65}, {60, 61, 62, 63, 64, 65}},
        {"trimmed from the trail", true, 4, 1.0, {60, 61, 72, 63, 64, 65}, {63, 64, 65}},
    };
    for (const Case& c : cases) {
        PitchTrail trail = trailOfSix();
        if (c.trimFirst)
            trail.trimBefore(1.5);
        // A rewrite that reaches a sample returns that sample's time; for example, back 4 reaches
        // midi 62 at 1.0 s. One that misses returns nothing and changes no copy.
        EXPECT_EQ(trail.rewrite(c.back, 72), c.time) << c.what;
        EXPECT_EQ(midisOf(trail.samples()), c.samples) << c.what;
        EXPECT_EQ(midisOf(trail.recent()), c.recent) << c.what;
    }
}

TEST(PitchTrail, aRewrittenSampleIsFoundAgainByTheNextRewrite) {
    PitchTrail trail = trailOfSix();
    // Back 2 of six is midi 64 at 2.0 s. After one more push the same sample is three back, and
    // the second rewrite, to 48, replaces the 72 in both copies.
    ASSERT_EQ(trail.rewrite(2, 72), 2.0);
    trail.push(sampleAt(3.0, 66));
    // The same sample, now three back; its copies carry the identity of the first rewrite.
    EXPECT_EQ(trail.rewrite(3, 48), 2.0);
    EXPECT_EQ(midisOf(trail.samples()), (std::vector<double>{60, 61, 62, 63, 48, 65, 66}));
    EXPECT_EQ(midisOf(trail.recent()), midisOf(trail.samples()));
}

TEST(PitchTrail, aBrokenPhraseOrAStoredSampleIsNeverRewritten) {
    PitchTrail trail = trailOfSix();
    trail.breakPhrase();
    EXPECT_EQ(trail.rewrite(1, 72), std::nullopt);
    // After the clear, the window starts with a sample added by pushStored, which rewrite leaves
    // alone. The pushed sample after it is still rewritten, both in recent() and in samples().
    trail.clearRecent();
    trail.pushStored(sampleAt(4.0, 67));
    trail.push(sampleAt(4.5, 68));
    EXPECT_EQ(trail.rewrite(2, 72), std::nullopt) << "the window holds the sung sample only";
    EXPECT_EQ(midisOf(trail.recent()), (std::vector<double>{67, 68}));
    EXPECT_EQ(trail.rewrite(1, 72), 4.5);
    EXPECT_EQ(midisOf(trail.recent()), (std::vector<double>{67, 72}));
    EXPECT_EQ(trail.samples().back().midi, 72);
}

} // namespace
} // namespace kiv
