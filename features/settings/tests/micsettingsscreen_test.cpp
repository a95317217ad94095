/*
 * Exercises the microphone settings screen inside a shown shell, with a recorder that plays WAV
 * files and a clock the test advances by hand. Each test writes its input as a WAV, sets devices
 * and stored settings, and only then calls open(), which builds the screen from them. The test
 * then steps the clock frame by frame to check the level, the note name, silence, the device
 * choices and the error lines. The recorder's counts of starts and stops show how the screen
 * drives the microphone.
 */
#include "core/audio/wavwriter.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/theme.h"
#include "features/settings/micsettingsscreen.h"
#include "testsupport/accessiblenames.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/manualclock.h"
#include "testsupport/memorystore.h"

#include <QAbstractButton>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kiv {
namespace {

using testing::FileMicRecorder;
using testing::ManualClock;
using testing::runFor;
using testing::runUntil;
using testing::settleEvents;

// Samples per analysed frame; 2048 samples at 44100 Hz last 46439.9 µs, which kFrameUs rounds up
// to 46440.
constexpr int kFrame = 2048;
// One frame's worth of test time, rounded up so that each step delivers the next frame.
constexpr std::int64_t kFrameUs = 46'440;

class MicSettingsTest : public ::testing::Test {
protected:
    // Settings load from the memory store before any screen reads them, and the home page gives a
    // pushed screen a page beneath it.
    MicSettingsTest() {
        settings.load(store);
        buildAppTheme().applyTo(&shell);
        shell.navigator().setHome(new QWidget);
        shell.resize(600, 900);
        shell.show();
    }

    // The shell goes first, ahead of the other members; settleEvents then lets the teardown's
    // pending work run on the clock, which stays alive because members are destroyed only after
    // this body.
    ~MicSettingsTest() override {
        delete &shell;
        settleEvents(*clock);
    }

    // A mono 44100 Hz WAV of the given samples (whole 16-bit values).
    QString wavOf(const std::vector<float>& samples) {
        const QString path = folder.filePath(QStringLiteral("mic%1.wav").arg(++wavs));
        WavWriter writer = WavWriter::open(path, 1, 44100);
        const std::vector<std::vector<float>> channels{samples};
        writer.writeFrames(channels, 0, static_cast<std::int64_t>(samples.size()));
        writer.close();
        return path;
    }

    // Frames whose every sample alternates between +peak and -peak.
    QString framesOfPeaks(const std::vector<int>& peaks) {
        // Alternating ±peak makes a frame's peak and its root mean square both equal to peak, so
        // whichever the meter measures, a frame of peak 3 reads as 3/32768 of full scale.
        std::vector<float> samples;
        for (int peak : peaks)
            for (int i = 0; i < kFrame; ++i)
                samples.push_back(float((i % 2 ? -peak : peak) / 32768.0));
        return wavOf(samples);
    }

    void open(const QString& wavPath) {
        recorder = std::make_shared<FileMicRecorder>(clock, wavPath);
        // Chunks of 2 * kFrame = 4096 bytes hold one frame of 16-bit samples, so each kFrameUs
        // step can hand the screen one whole frame.
        recorder->setChunkSizes({2 * kFrame});
        recorder->setDevices(devices);
        MicSettingsEnvironment environment;
        // Hands back the fixture's own recorder, so the test inspects the same object the screen
        // starts and stops.
        environment.makeRecorder = [this] { return recorder; };
        environment.clock = clock;
        environment.settings = &settings;
        screen = new MicSettingsScreen(environment);
        // The push's task is kept for the fixture's life; settleEvents lets the screen's first
        // device listing finish, which is why loading() is already false afterwards.
        pushed.emplace(shell.navigator().push(screen));
        settleEvents(*clock);
    }

    void startTest() {
        screen->pressTest();
        // pressTest only begins an asynchronous start, so the clock runs until the screen reports
        // the test as running.
        runUntil(*clock, [this] { return screen->testing(); });
    }

    QTemporaryDir folder;
    int wavs = 0;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    testing::MemoryPreferencesStore store;
    AppSettings settings;
    Shell& shell = *new Shell;
    std::vector<MicDevice> devices;
    std::shared_ptr<FileMicRecorder> recorder;
    MicSettingsScreen* screen = nullptr;
    std::optional<QCoro::Task<QVariant>> pushed;
};

TEST_F(MicSettingsTest, aPeakOfTwoIsQuietAndMoreThanTwentyQuietFramesWarn) {
    // Twenty frames of peak 2, one of peak 3, then twenty-one of peak 2: the loud frame resets the
    // run, after 41 steps the run is 20 long, and the 42nd step makes it 21, the first count above
    // twenty.
    std::vector<int> peaks(20, 2);
    peaks.push_back(3);
    peaks.insert(peaks.end(), 21, 2);
    open(framesOfPeaks(peaks));
    startTest();
    for (int frame = 0; frame < 41; ++frame) {
        runFor(*clock, kFrameUs);
        ASSERT_FALSE(screen->silent()) << "frame " << frame;
    }
    EXPECT_FALSE(screen->silenceWarningShown());
    EXPECT_EQ(screen->levelColor(), MeaningColors::green);
    runFor(*clock, kFrameUs); // the 21st quiet frame after the loud one
    EXPECT_TRUE(screen->silent());
    EXPECT_TRUE(screen->silenceWarningShown());
    EXPECT_EQ(screen->levelColor(), MeaningColors::amber);
}

TEST_F(MicSettingsTest, theMeterSpansSixtyDecibelsBelowFullScale) {
    // 32767 reads as full scale; 33 is 20·log10(32768/33) ≈ 59.94 dB down, just inside the
    // sixty-decibel span, so on a linear decibel scale it lands near 0.001, above zero; 0 lies
    // outside the span and reads exactly 0.
    open(framesOfPeaks({32767, 33, 0}));
    startTest();
    runFor(*clock, kFrameUs);
    EXPECT_NEAR(screen->level(), 1.0, 1e-3);
    runFor(*clock, kFrameUs);
    EXPECT_NEAR(screen->level(), 0.0, 2e-3);
    EXPECT_GT(screen->level(), 0.0);
    runFor(*clock, kFrameUs);
    EXPECT_EQ(screen->level(), 0.0);
}

TEST_F(MicSettingsTest, noChunkForMoreThanTwoSecondsIsSilentAtTheNextWatchdogTick) {
    // The 1000 samples fill no whole frame, so only the watchdog can find silence: at 1.9 s the
    // last chunk is not yet two seconds old, and the extra 0.6 s covers the rest of that gap and
    // the next tick.
    open(wavOf(std::vector<float>(1000, 0.5f))); // one chunk, shorter than a frame
    startTest();
    runFor(*clock, 1'900'000);
    EXPECT_FALSE(screen->silent());
    runFor(*clock, 600'000);
    EXPECT_TRUE(screen->silent());
    EXPECT_TRUE(screen->silenceWarningShown());
}

TEST_F(MicSettingsTest, namesTheSungNote) {
    // One second of a 440 Hz sine at half scale; 300 ms gives the detector about six frames of
    // 46.44 ms before the name is read.
    std::vector<float> sine(44100);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100.0));
    open(wavOf(sine));
    EXPECT_EQ(screen->noteName(), "—");
    startTest();
    runFor(*clock, 300'000);
    EXPECT_EQ(screen->noteName(), "A4");
    // Stopping clears the meter and the name.
    screen->pressTest();
    runUntil(*clock, [this] { return !screen->testing(); });
    EXPECT_EQ(screen->noteName(), "—");
    EXPECT_EQ(screen->level(), 0.0);
    EXPECT_FALSE(recorder->streaming());
}

TEST_F(MicSettingsTest, loopbackInputsAreNeverOfferedAndAnAbsentChoiceWarns) {
    // Stereo Mix is left out although its flag is false, so the flag alone does not decide; the
    // stored label names no listed device, yet it stays the selected value and the warning shows.
    devices = {
        {"mix", "Stereo Mix (Realtek)", false}, {"usb", "USB Mic", false}, {"mon", "Monitor of Out", true}};
    settings.setMic(MicMode::device, QStringLiteral("Old Headset"));
    open(framesOfPeaks({100}));
    EXPECT_FALSE(screen->loading());
    EXPECT_EQ(screen->choiceValues(), QStringList({"builtin", "auto", "dev:USB Mic"}));
    EXPECT_EQ(screen->groupValue(), "dev:Old Headset");
    EXPECT_TRUE(screen->missingDeviceWarningShown());

    screen->onPick("dev:USB Mic");
    settleEvents(*clock);
    EXPECT_EQ(settings.micLabel(), "USB Mic");
    EXPECT_FALSE(screen->missingDeviceWarningShown());
    screen->onPick("auto");
    settleEvents(*clock);
    EXPECT_EQ(settings.micMode(), MicMode::automatic);
    EXPECT_FALSE(screen->missingDeviceWarningShown());
    // A value that names no choice leaves the stored mode as it was.
    screen->onPick("elsewhere");
    settleEvents(*clock);
    EXPECT_EQ(settings.micMode(), MicMode::automatic);
    EXPECT_TRUE(recorder->starts().empty()); // choosing without a test only stores
}

// Each choice reads as a radio button with its own title, idle and while testing.
TEST_F(MicSettingsTest, everyChoiceIsARadioButtonWithANameOfItsOwn) {
    devices = {{"usb", "USB Mic", false}};
    open(framesOfPeaks(std::vector<int>(40, 100)));
    EXPECT_TRUE(testing::everyControlNamed(*screen));
    EXPECT_EQ(testing::controlNames(*screen),
              QStringList({"Микрофон телефона", "Как решит система", "USB Mic"}));
    for (const testing::SpokenControl& control : testing::spokenControls(*screen))
        EXPECT_EQ(control.role, QAccessible::RadioButton) << control.name.toStdString();
    startTest();
    EXPECT_TRUE(testing::everyControlNamed(*screen)) << "while testing";
}

TEST_F(MicSettingsTest, aPickDuringATestRestartsItOnTheNewInput) {
    devices = {{"usb", "USB Mic", false}};
    open(framesOfPeaks(std::vector<int>(200, 1000)));
    startTest();
    ASSERT_EQ(recorder->starts().size(), 1u);
    // The first start carries no device; the pick is by label, and the restart, after exactly one
    // stop, resolves it to the device whose id is usb.
    EXPECT_FALSE(recorder->starts()[0].device);
    screen->onPick("dev:USB Mic");
    runUntil(*clock, [this] { return recorder->starts().size() == 2 && screen->testing(); });
    ASSERT_TRUE(recorder->starts()[1].device);
    EXPECT_EQ(recorder->starts()[1].device->id, "usb");
    EXPECT_EQ(recorder->stopCount(), 1);
    EXPECT_TRUE(recorder->streaming());
}

TEST_F(MicSettingsTest, failuresShowInTheErrorLineAndLeaveTheScreenUsable) {
    open(framesOfPeaks({100}));
    recorder->failListing("нет звуковой системы");
    // The task is kept in refreshing so the coroutine lives until settleEvents finishes it; the
    // failed listing shows its error text and still ends loading.
    QCoro::Task<void> refreshing = screen->refreshDevices();
    settleEvents(*clock);
    EXPECT_EQ(screen->error(),
              "Не удалось получить список устройств — обнови его кнопкой вверху справа. Ошибка: "
              "нет звуковой системы");
    EXPECT_FALSE(screen->loading());

    // A denied permission and a failing start each end the start with an error and leave testing
    // off, and after the failed start the button can be pressed again.
    recorder->setPermission(false);
    screen->pressTest();
    runUntil(*clock, [this] { return !screen->starting(); });
    EXPECT_EQ(screen->error(), "Нет доступа к микрофону — разреши его в настройках телефона.");
    EXPECT_FALSE(screen->testing());

    recorder->setPermission(true);
    recorder->failStart("busy");
    screen->pressTest();
    runUntil(*clock, [this] { return !screen->starting(); });
    EXPECT_EQ(screen->error(),
              "Микрофон не запустился — возможно, им сейчас пользуется другое приложение. Закрой это "
              "приложение и нажми «Проверить» ещё раз. Ошибка: busy");
    EXPECT_TRUE(screen->testButton()->isEnabled());
}

TEST_F(MicSettingsTest, closingWhileATestStartsStopsTheMicrophoneOnce) {
    open(framesOfPeaks(std::vector<int>(50, 1000)));
    // The 300 ms start delay keeps the screen starting, with its button disabled, when the page is
    // popped; the start that completes afterwards must end in exactly one stop and a disposed
    // recorder.
    recorder->setStartDelayUs(300'000);
    screen->pressTest();
    settleEvents(*clock);
    ASSERT_TRUE(screen->starting());
    EXPECT_FALSE(screen->testButton()->isEnabled());
    shell.navigator().pop();
    settleEvents(*clock);
    runFor(*clock, 1'000'000);
    EXPECT_EQ(recorder->stopCount(), 1);
    EXPECT_FALSE(recorder->streaming());
    EXPECT_TRUE(recorder->disposed());
}

} // namespace
} // namespace kiv
