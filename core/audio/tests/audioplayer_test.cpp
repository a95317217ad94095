// The key and rate logic that every player shares, and the scripted player that the tests of the
// players' users drive (no libmpv here).
#include "testsupport/fakeplayer.h"
#include "testsupport/wait.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace kiv {
namespace {

using testing::FakeFile;
using testing::FakePlayer;

// Three semitones up: 2^(3/12) = 1.189207, the form in which the fake's properties print it, to
// six places.
const double kUpThree = std::pow(2.0, 3.0 / 12); // 1.189207

TEST(AudioPlayerKey, fallsBackFromRubberbandToScaletempoAndThenToTheFilesOwnKey) {
    const struct {
        const char* name;
        QStringList refused;
        PitchMethod method;
        const char* af;
        const char* correction;
        const char* speed;
    } cases[] = {
        {"rubberband", {}, PitchMethod::rubberband, "rubberband=pitch-scale=1.189207", "yes", "0.750000"},
        // The speed raises the key by the ratio; scaletempo brings the tempo back to 0.75.
        {"scaletempo",
         {"set af=rubberband"},
         PitchMethod::scaletempo,
         "scaletempo:scale=0.630672",
         "no",
         "1.189207"},
        {"neither", {"set af=rubberband", "set af=scaletempo"}, PitchMethod::refused, "", "yes", "0.750000"},
    };
    for (const auto& c : cases) {
        const auto player = std::make_shared<FakePlayer>();
        // The fake refuses every command that starts with one of these prefixes.
        for (const QString& prefix : c.refused)
            player->failWhen(prefix);
        // The rate is set first, so the key change must fold an existing rate into its chain.
        testing::waitFor(player->setSpeed(0.75));

        EXPECT_EQ(testing::waitFor(player->setPitch(kUpThree)), c.method) << c.name;

        EXPECT_EQ(player->value("af"), c.af) << c.name;
        EXPECT_EQ(player->value("audio-pitch-correction"), c.correction) << c.name;
        EXPECT_EQ(player->value("speed"), c.speed) << c.name;
    }
}

// Under the fallback the filter's scale is the rate over the key: 1.0 / 1.189207 = 0.840896 and
// 0.5 / 1.189207 = 0.420448, while the speed property stays at the key.
TEST(AudioPlayerKey, keepsTheKeyWhenTheRateChangesAndTheNewestChangeWins) {
    const struct {
        const char* name;
        // The second and third cases start both changes before awaiting either, so the end state
        // shows which one won.
        std::function<void(FakePlayer&)> changes; // started together, none awaited before the next
        const char* af;
        const char* speed;
    } cases[] = {
        {"a rate change under the fallback redoes its chain",
         [](FakePlayer& p) {
             p.failWhen("set af=rubberband");
             testing::waitFor(p.setPitch(kUpThree));
             testing::waitFor(p.setSpeed(1.0));
         },
         "scaletempo:scale=0.840896", "1.189207"},
        {"a rate change during a key change",
         [](FakePlayer& p) {
             p.failWhen("set af=rubberband");
             auto shifting = p.setPitch(kUpThree);
             auto speeding = p.setSpeed(0.5);
             testing::waitFor(shifting);
             testing::waitFor(speeding);
         },
         "scaletempo:scale=0.420448", "1.189207"},
        {"a key change during a key change",
         [](FakePlayer& p) {
             // The later setPitch(1.0) wins: no filter and a speed of 1, reported as unshifted.
             auto shifting = p.setPitch(kUpThree);
             auto back = p.setPitch(1.0);
             testing::waitFor(shifting);
             EXPECT_EQ(testing::waitFor(back), PitchMethod::unshifted);
         },
         "", "1.000000"},
    };
    for (const auto& c : cases) {
        const auto player = std::make_shared<FakePlayer>();
        c.changes(*player);
        EXPECT_EQ(player->value("af"), c.af) << c.name;
        EXPECT_EQ(player->value("speed"), c.speed) << c.name;
    }
}

// Position runs on the test's clock after the start latency: 0.6 - 0.1 = 0.5; after doubling the
// rate at 0.6, 0.5 + 0.25 x 2 = 1.0 at 0.85.
TEST(FakePlayer, playsOnTheTestsClockWithItsStartLatencyAndStopsAtTheEnd) {
    double clock = 0;
    const auto player = std::make_shared<FakePlayer>([&clock] { return clock; });
    player->addFile("/song.wav", FakeFile{2.0, 0});
    player->setStartLatencySec(0.1);
    std::vector<PlayerState> states;
    const PlayerSubscription listening = player->states().listen([&](const auto& s) { states.push_back(s); });

    EXPECT_EQ(testing::waitFor(player->load("/song.wav")), 2.0);
    testing::waitFor(player->play());
    clock = 0.05;
    EXPECT_EQ(player->positionSec(), 0.0);
    clock = 0.6;
    EXPECT_DOUBLE_EQ(player->positionSec(), 0.5);
    testing::waitFor(player->setSpeed(2.0));
    clock = 0.85;
    EXPECT_DOUBLE_EQ(player->positionSec(), 1.0);

    // Far past the 2-second file, report() turns the state into completed, with the position held
    // at the end.
    clock = 5;
    player->report();
    EXPECT_EQ(states.back(), (PlayerState{false, ProcessingState::completed}));
    EXPECT_EQ(player->value("eof-reached"), "yes");
    EXPECT_EQ(player->value("time-pos"), "2.000000");
    // It paused there, as libmpv does: a seek back does not start it again.
    testing::waitFor(player->seek(0.5));
    clock = 6;
    EXPECT_DOUBLE_EQ(player->positionSec(), 0.5);
    EXPECT_FALSE(player->state().playing);

    // A file that was never added fails to load: the future throws, one error goes to listeners
    // and the state falls back to idle.
    std::vector<PlayerError> errors;
    const PlayerSubscription failing = player->errors().listen([&](const auto& e) { errors.push_back(e); });
    EXPECT_THROW(testing::waitFor(player->load("/other.wav")), PlayerException);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(player->state().processingState, ProcessingState::idle);
}

// holdOperations keeps the load pending, so dispose must fail it; the call log shows both calls in
// order.
TEST(FakePlayer, failsHeldOperationsWhenDisposed) {
    const auto player = std::make_shared<FakePlayer>();
    player->addFile("/song.wav");
    player->holdOperations();
    auto loading = player->load("/song.wav");
    testing::waitFor(player->dispose());
    EXPECT_THROW(testing::waitFor(loading), PlayerException);
    EXPECT_EQ(player->calls(), (QStringList{"load /song.wav", "dispose"}));
}

} // namespace
} // namespace kiv
