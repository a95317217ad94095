/*
 * Drives OctaveGuard through tables of push and miss calls. After each call it checks the pitch
 * that push returns and the rewrites of earlier frames that the guard then reports. Each case
 * starts from a new guard and runs its steps in order, because the guard's answer depends on the
 * frames before. A second test follows the anchor's state and shows that gap() drops both the
 * anchor and the pending edits, so the next push comes back as given.
 */
#include "core/audio/octaveguard.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kiv {
namespace {

// One call: push(midi) when `midi` is given, else miss(); then what it returns and the edits
// (places back, pitch) it leaves.
struct Step {
    // When this is empty the step is a miss, and `returns` is empty too and never read.
    std::optional<double> midi;
    std::optional<double> returns;
    // Each pair gives how many frames back from the current one, then the pitch that frame is
    // rewritten to, in the order editBack and editMidi report them.
    std::vector<std::pair<int, double>> edits = {};
};

Step push(double midi, double returns, std::vector<std::pair<int, double>> edits = {}) {
    return {midi, returns, std::move(edits)};
}

Step miss(std::vector<std::pair<int, double>> edits = {}) {
    return {std::nullopt, std::nullopt, std::move(edits)};
}

// Worked example, "a stable anchor, then a jump that lasts": 60 and 60 make the anchor stable.
// 72.2 and 72.1 come back folded down to 60.2 and 60.1. The third frame near 72 is accepted, and
// the frames 2 and 1 back are rewritten to their sung 72.2 and 72.1.
TEST(OctaveGuard, holdsOctaveJumpsAndRewritesWhatTurnsOutToBeSung) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"the first frame is taken as it is", {push(60.4, 60.4)}},
        {"a stable anchor, then a jump that lasts",
         {push(60, 60), push(60, 60), push(72.2, 60.2), push(72.1, 60.1),
          push(72.0, 72.0, {{2, 72.2}, {1, 72.1}})}},
        {"a blip back to the stable anchor stays folded",
         {push(60, 60), push(60, 60), push(72.2, 60.2), push(60.3, 60.3), push(72.3, 60.3)}},
        {"a blip under an unstable anchor is folded afterwards",
         {push(60, 60), push(72.2, 72.2), push(60.4, 60.4, {{1, 60.2}})}},
        {"a fresh anchor an octave below the phrase",
         {push(48, 48), push(60.1, 60.1), push(60.2, 60.2), push(60.0, 60.0, {{3, 60.0}})}},
        {"a fifth is no octave jump", {push(60, 60), push(60, 60), push(67, 67), push(79, 79)}},
        {"a different move while a jump is held",
         {push(60, 60), push(60, 60), push(72.2, 60.2), push(65, 65, {{1, 72.2}})}},
        {"a jump down",
         {push(60, 60), push(60, 60), push(47.9, 59.9), push(48, 60),
          push(48.1, 48.1, {{2, 47.9}, {1, 48}})}},
        {"two held frames settled by a miss",
         {push(60, 60), push(60, 60), push(72.2, 60.2), push(72.1, 60.1), miss({{2, 72.2}, {1, 72.1}}),
          push(60.2, 72.2), push(60.3, 60.3, {{1, 60.2}})}},
        {"one held frame settled by a second miss gives an unstable anchor",
         {push(60, 60), push(60, 60), miss(), push(72.2, 60.2), miss({{1, 72.2}}), push(60.1, 60.1)}},
        {"a jump that lasts under an unstable anchor",
         {push(60, 60), push(67, 67), push(79.1, 79.1), push(79.2, 79.2), push(79.0, 79.0)}},
        // The miss counts towards the hold: the jump is accepted on its second frame.
        {"one miss inside a phrase keeps it",
         {push(60, 60), push(60, 60), miss(), push(72.2, 60.2), push(72.1, 72.1, {{1, 72.2}})}},
        // The next frame starts a fresh phrase, moved up with the frames that follow it.
        {"two misses end the phrase",
         {push(60, 60), push(60, 60), miss(), miss(), push(72.2, 72.2), push(60.1, 60.1), push(60.2, 60.2),
          push(60.0, 60.0, {{3, 60.2}})}},
    };
    for (const auto& c : cases) {
        // A new guard per case, so no anchor or held jump carries over from one case into the
        // next.
        OctaveGuard guard;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const std::string where = std::string(c.what) + ", step " + std::to_string(i + 1);
            if (step.midi) {
                const double stored = guard.push(*step.midi);
                // The tolerance covers folding by 12 in double, where 72.2 - 12 need not equal
                // 60.2 exactly.
                EXPECT_NEAR(stored, *step.returns, 1e-9) << where;
            } else {
                guard.miss();
            }
            // ASSERT, so a wrong count ends the case before the loop indexes editBack and editMidi
            // by the expected size.
            ASSERT_EQ(guard.editCount(), int(step.edits.size())) << where;
            for (std::size_t e = 0; e < step.edits.size(); ++e) {
                EXPECT_EQ(guard.editBack()[e], step.edits[e].first) << where;
                EXPECT_NEAR(guard.editMidi()[e], step.edits[e].second, 1e-9) << where;
            }
        }
    }
}

// Trace: 48 gives a fresh, unstable anchor, and 48.5 makes it stable. Three frames near 60.6 then
// leave two rewrites pending, which gap() clears along with the anchor.
TEST(OctaveGuard, knowsTheStateOfItsAnchorAndEndsAPhraseOnAGap) {
    OctaveGuard guard;
    EXPECT_FALSE(guard.anchor());
    guard.push(48);
    EXPECT_EQ(guard.anchor(), 48.0);
    EXPECT_TRUE(guard.anchorFresh());
    EXPECT_FALSE(guard.anchorStable());
    guard.push(48.5);
    EXPECT_FALSE(guard.anchorFresh());
    EXPECT_TRUE(guard.anchorStable());
    guard.push(60.6);
    guard.push(60.7);
    guard.push(60.5);
    EXPECT_EQ(guard.editCount(), 2);
    guard.gap();
    EXPECT_FALSE(guard.anchor());
    EXPECT_EQ(guard.editCount(), 0);
    EXPECT_EQ(guard.push(72.3), 72.3) << "a new phrase starts unguarded";
    EXPECT_TRUE(guard.anchorFresh());
}

} // namespace
} // namespace kiv
