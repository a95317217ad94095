// The players' discipline: its timer, its joins and its strikes, on test time.
#include "features/deskeditor/playback/deskdiscipline.h"
#include "testsupport/fakeplayer.h"
#include "testsupport/manualclock.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

DeskPlayer somePlayer() {
    return std::make_shared<FakePlayer>();
}

TEST(DeskDiscipline, looksEvery100MsUntilStopped) {
    ManualClock time;
    DeskDiscipline discipline(time);
    int looks = 0;
    discipline.start([&looks] { ++looks; });
    runFor(time, 350'000); // µs
    EXPECT_EQ(looks, 3);
    // A new start replaces the timer rather than adding one.
    discipline.start([&looks] { ++looks; });
    runFor(time, 100'000);
    EXPECT_EQ(looks, 4);
    discipline.stop();
    runFor(time, 1'000'000);
    EXPECT_EQ(looks, 4);
}

TEST(DeskDiscipline, letsAPassBeginOnlyAfterAStartSettledAndWhenNoneRuns) {
    ManualClock time;
    DeskDiscipline discipline(time);
    EXPECT_FALSE(discipline.due(249'999));
    EXPECT_TRUE(discipline.due(250'000));
    {
        const DeskDiscipline::Pass pass(discipline);
        EXPECT_FALSE(discipline.due(1'000'000)) << "a pass runs";
    }
    EXPECT_TRUE(discipline.due(1'000'000));
}

TEST(DeskDiscipline, joinsAPlayerAgainAtItsSecondStrikeInARow) {
    // What happens to the player between passes, besides a sample this far apart (wall seconds).
    constexpr double kPause = -1; // the engine pauses: every strike is forgotten
    constexpr double kJoin = -2;  // a join of the player begins
    const struct {
        const char* name;
        std::vector<double> events;
        std::vector<bool> joinAgain; // the answer for each sample, in order
        int strikesAfter;
    } cases[] = {
        {"twice", {0.1, 0.1}, {false, true}, 2},
        {"twice, the first time just over", {0.0701, 0.3}, {false, true}, 2},
        {"on the line", {0.07, 0.07, 0.07}, {false, false, false}, 0},
        {"within it", {0.06, 0.06, 0.06}, {false, false, false}, 0},
        {"in step between", {0.1, 0.05, 0.1}, {false, false, false}, 1},
        {"a pause between", {0.1, kPause, 0.1}, {false, false}, 1},
        {"a join between", {0.1, kJoin, 0.1}, {false, false}, 1},
        {"until a join forgets them", {0.1, 0.1, 0.1}, {false, true, true}, 3},
    };
    for (const auto& c : cases) {
        ManualClock time;
        DeskDiscipline discipline(time);
        const DeskPlayer player = somePlayer();
        const DeskPlayer other = somePlayer();
        discipline.judge(other, 0.1); // another player's strikes are its own
        std::vector<bool> answers;
        for (const double event : c.events) {
            if (event == kPause)
                discipline.clearStrikes();
            else if (event == kJoin)
                discipline.enter(player);
            else
                answers.push_back(discipline.judge(player, event));
        }
        EXPECT_EQ(answers, c.joinAgain) << c.name;
        EXPECT_EQ(discipline.strikes(player), c.strikesAfter) << c.name;
    }
}

TEST(DeskDiscipline, letsALaterJoinOfAPlayerSupersedeAnEarlierOne) {
    ManualClock time;
    DeskDiscipline discipline(time);
    const DeskPlayer a = somePlayer();
    const DeskPlayer b = somePlayer();

    const std::int64_t first = discipline.enter(a);
    EXPECT_TRUE(discipline.holds(a, first));
    const std::int64_t second = discipline.enter(a);
    EXPECT_FALSE(discipline.holds(a, first));
    EXPECT_TRUE(discipline.holds(a, second));
    EXPECT_FALSE(discipline.holds(b, second)) << "a ticket is one player's";
    // The superseded join ends and leaves the later one in place.
    discipline.leave(a, first);
    EXPECT_TRUE(discipline.joining(a));
    discipline.leave(a, second);
    EXPECT_FALSE(discipline.joining(a));

    // A restart takes the players from the joins but keeps the strikes; a player that leaves the
    // engine takes both with it.
    discipline.judge(b, 0.1);
    discipline.enter(a);
    discipline.clearJoins();
    EXPECT_FALSE(discipline.joining(a));
    EXPECT_EQ(discipline.strikes(b), 1);
    const std::int64_t ticket = discipline.enter(a);
    discipline.judge(a, 0.1);
    discipline.forget(a);
    discipline.forget(b);
    EXPECT_FALSE(discipline.holds(a, ticket));
    EXPECT_EQ(discipline.strikes(a), 0);
    EXPECT_EQ(discipline.strikes(b), 0);

    discipline.enter(a);
    discipline.judge(b, 0.1);
    discipline.clear();
    EXPECT_FALSE(discipline.joining(a));
    EXPECT_EQ(discipline.strikes(b), 0);
}

} // namespace
} // namespace kiv
