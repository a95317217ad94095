// The run's microphone alone, on a microphone fed from a WAV file and test time: the opening of
// its stream with its refusals and failures, the end of its listening and of its recorder, and
// what a frame leaves as the live pitch and level.
#include "core/settings/appsettings.h"
#include "features/song/runmicrophone.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/manualclock.h"
#include "testsupport/testtasks.h"
#include "testsupport/tonefiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <numbers>

namespace kiv {
namespace {

constexpr int kFrameBytes = micformat::kFrameBytes;

struct MicRig {
    MicRig() {
        const QString path =
            testing::writeWav(dir.filePath(QStringLiteral("mic.wav")), testing::tonePcm(1, 69, 0.4));
        recorder = std::make_shared<testing::FileMicRecorder>(clock, path);
    }

    RunMicrophone::Opened open(RunMicrophone& mic) {
        return testing::run(*clock, mic.open(
                                        &settings, [this](const QByteArray& chunk) { heard += chunk.size(); },
                                        [this] { return ++waits == goneAfterWait; }));
    }

    QTemporaryDir dir;
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    std::shared_ptr<testing::FileMicRecorder> recorder;
    AppSettings settings;
    int goneAfterWait = 0; // 0: never
    int waits = 0;
    qsizetype heard = 0; // bytes that reached the listener
};

// The stream opens only with the permission, and only for an owner still there after each wait;
// a stream that came for an owner gone meanwhile goes with the recorder.
TEST(RunMicrophone, opensItsStreamOnlyWhenPermittedStartedAndStillWanted) {
    const char* const kBusy = "Микрофон не запустился — возможно, он занят другим приложением. (занят)";
    const struct {
        const char* what;
        bool permitted;
        const char* startFailure;
        int goneAfterWait;
        bool listening;
        const char* error;
        std::size_t starts;
        bool released;
    } cases[] = {
        {"opened", true, nullptr, 0, true, nullptr, 1, false},
        {"no permission", false, nullptr, 0, false, nullptr, 0, false},
        {"gone after the permission", true, nullptr, 1, false, nullptr, 0, false},
        {"gone after the input's choice", true, nullptr, 2, false, nullptr, 0, false},
        {"gone while the stream started", true, nullptr, 3, false, nullptr, 1, true},
        {"gone while the stream failed", true, "занят", 3, false, nullptr, 1, false},
        {"the stream failed", true, "занят", 0, false, kBusy, 1, false},
    };
    for (const auto& c : cases) {
        MicRig rig;
        rig.recorder->setPermission(c.permitted);
        if (c.startFailure)
            rig.recorder->failStart(QString::fromUtf8(c.startFailure));
        rig.goneAfterWait = c.goneAfterWait;
        RunMicrophone mic(rig.recorder, false);
        const RunMicrophone::Opened opened = rig.open(mic);
        EXPECT_EQ(opened.listening, c.listening) << c.what;
        EXPECT_EQ(opened.error, c.error ? std::optional<QString>(QString::fromUtf8(c.error)) : std::nullopt)
            << c.what;
        EXPECT_EQ(rig.recorder->starts().size(), c.starts) << c.what;
        testing::runFor(*rig.clock, 300'000);
        EXPECT_EQ(rig.recorder->disposed(), c.released) << c.what;
        EXPECT_EQ(rig.heard > 0, c.listening) << c.what;
    }
}

// Chunks reach the engine until it stops listening; the recorder then stops, or goes, whatever
// it answers.
TEST(RunMicrophone, stopsListeningThenStopsOrReleasesItsRecorderWhateverItAnswers) {
    for (const bool release : {false, true}) {
        MicRig rig;
        RunMicrophone mic(rig.recorder, false);
        ASSERT_TRUE(rig.open(mic).listening);
        testing::runFor(*rig.clock, 200'000);
        ASSERT_GT(rig.heard, 0);
        mic.stopListening();
        const qsizetype heard = rig.heard;
        testing::runFor(*rig.clock, 200'000);
        EXPECT_EQ(rig.heard, heard) << "nothing after the end of the listening";
        EXPECT_TRUE(rig.recorder->streaming()) << "the recorder goes on";

        rig.recorder->failStop(QStringLiteral("не остановился"));
        if (release) {
            mic.release();
            testing::runFor(*rig.clock, 100'000);
        } else {
            EXPECT_NO_THROW(testing::run(*rig.clock, mic.stopRecorder()));
        }
        EXPECT_EQ(rig.recorder->stopCount(), 1) << release;
        EXPECT_EQ(rig.recorder->disposed(), release);
    }
}

// A new stream starts with an empty framer: the part of a frame that the last one left is no
// beginning of the next frame.
TEST(RunMicrophone, aNewStreamStartsWithoutTheLastOnesPartOfAFrame) {
    MicRig rig;
    RunMicrophone mic(rig.recorder, false);
    std::vector<int> frames; // the number of frames after each, per frame
    const auto onFrame = [&](QByteArrayView frame, int k) {
        EXPECT_EQ(frame.size(), kFrameBytes);
        frames.push_back(k);
    };
    mic.cut(QByteArray(2 * kFrameBytes + 100, '\0'), onFrame);
    EXPECT_EQ(frames, (std::vector<int>{1, 0}));
    ASSERT_TRUE(rig.open(mic).listening);
    mic.cut(QByteArray(kFrameBytes - 100, '\0'), onFrame);
    EXPECT_EQ(frames.size(), 2u) << "the 100 bytes went with the last stream";
    mic.cut(QByteArray(100, '\0'), onFrame);
    EXPECT_EQ(frames, (std::vector<int>{1, 0, 0}));
}

// A voiced frame gives its pitch and its level; one that is not voiced leaves neither a live
// pitch nor a level.
TEST(RunMicrophone, aFrameLeavesItsPitchAndLevelOrNeither) {
    const struct {
        const char* what;
        double midi;
        double amplitude; // 0: silence
        std::optional<double> voiced;
        double level;
    } frames[] = {
        {"A4 at 0.4", 69, 0.4, 69, 0.4 / std::numbers::sqrt2},
        {"A3 at 0.1", 57, 0.1, 57, 0.1 / std::numbers::sqrt2},
        {"silence", 57, 0, std::nullopt, 0},
        {"A4 again", 69, 0.4, 69, 0.4 / std::numbers::sqrt2},
    };
    MicRig rig;
    RunMicrophone mic(rig.recorder, true);
    ASSERT_NE(mic.guard(), nullptr);
    EXPECT_EQ(RunMicrophone(rig.recorder, false).guard(), nullptr);
    EXPECT_EQ(mic.liveSampleT(), RunMicrophone::kNoSampleSec);
    for (const auto& f : frames) {
        mic.setLivePitch(60.0);
        const std::optional<double> voiced =
            mic.hear(testing::tonePcm(micformat::kFrameSec, f.midi, f.amplitude));
        ASSERT_EQ(voiced.has_value(), f.voiced.has_value()) << f.what;
        if (voiced) {
            EXPECT_NEAR(*voiced, *f.voiced, 0.05) << f.what;
            EXPECT_EQ(mic.livePitch(), 60.0) << f.what << ": the engine sets the pitch it keeps";
        } else {
            EXPECT_EQ(mic.livePitch(), std::nullopt) << f.what;
        }
        EXPECT_NEAR(mic.liveLevel(), f.level, 0.002) << f.what;
    }
    mic.clearLevel();
    EXPECT_EQ(mic.liveLevel(), 0);
}

} // namespace
} // namespace kiv
