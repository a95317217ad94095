// The take player on real libmpv players (ao=null). Real time is involved: every wait is generous,
// and no assertion depends on how fast it went.
#include "core/audio/wavwriter.h"
#include "core/settings/appsettings.h"
#include "features/song/screen/recordingplayer.h"
#include "platform/mpv/mpvplayerfactory.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace kiv {
namespace {

// Generous wait for real players, so a slow machine does not fail the test.
constexpr int kPatienceMs = 20000;

// Writes a mono 44.1 kHz, 330 Hz sine at amplitude 0.25 into the temporary folder; 0.8 s is 35 280
// frames. The file lasts only as long as the folder.
QString writeTone(const QTemporaryDir& folder, const QString& name, double seconds) {
    const QString path = folder.filePath(name);
    const auto frames = static_cast<std::int64_t>(seconds * 44100);
    std::vector<std::vector<float>> channels(1, std::vector<float>(std::size_t(frames)));
    for (std::int64_t i = 0; i < frames; ++i)
        channels[0][std::size_t(i)] =
            float(0.25 * std::sin(2 * std::numbers::pi * 330.0 * double(i) / 44100.0));
    WavWriter writer = WavWriter::open(path, 1, 44100);
    writer.writeFrames(channels, 0, frames);
    writer.close();
    return path;
}

TEST(TakePlayerMpv, playsATakeToItsEndAndIsReadyToPlayItAgain) {
    QTemporaryDir folder;
    const QString voice = writeTone(folder, "voice_1.wav", 0.8);
    const QString backing = writeTone(folder, "backing.wav", 5.0);
    // The null audio output lets libmpv play in real time without a sound device.
    MpvPlayerFactory players(MpvLibrary::defaultFileName(), QStringLiteral("null"));
    AppSettings settings;
    // The backing starts 1 s in, at speed 0.9, with a pitch factor of 2^(2/12) and volume 0.5.
    RecordingPlayer take(voice, BackingOverlay{backing, 1.0, 0.9, std::pow(2.0, 2 / 12.0), 0.5}, players,
                         settings);

    // The duration is known only after the player has loaded the file asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return take.durationMs() > 0; }, kPatienceMs));
    EXPECT_NEAR(take.durationMs(), 800, 30);
    // Turning the overlay on creates the backing player, and the test waits until it is ready
    // before starting playback.
    take.toggleOverlay(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return take.backing() && take.backing()->state().processingState == ProcessingState::ready; },
        kPatienceMs));
    take.toggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return take.playing(); }, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return take.positionMs() > 100; }, kPatienceMs));
    // At its end the take stops, goes back to its start and pauses the backing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !take.playing() && take.positionMs() == 0; }, kPatienceMs));
    // The backing is paused asynchronously, so its state is also waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !take.backing()->state().playing; }, kPatienceMs));

    // A second toggle must play from the rewound start, which shows the end did not leave the take
    // stuck.
    take.toggle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return take.playing() && take.positionMs() > 100; }, kPatienceMs));
}

} // namespace
} // namespace kiv
