/*
 * Tests how microphone input is chosen from a device list. pick maps a saved mode and label to one
 * device. selectable filters out loopback and mix sources. config builds the stream configuration
 * from app settings, listing the recorder's devices unless the mode is automatic. The table tests
 * call pick and selectable directly on literal lists. The fixture tests go through config with a
 * file-backed recorder whose devices, listing count and failures are scripted. Whenever nothing is
 * picked or the listing fails, config answers a default MicConfig, meaning the system's default
 * input.
 */
#include "core/audio/micinput.h"
#include "core/audio/wavformat.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/manualclock.h"
#include "testsupport/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace {

using kiv::MicConfig;
using kiv::MicDevice;
using kiv::MicMode;
namespace MicInput = kiv::MicInput;

// The id comes from a Latin-1 literal, and loopback sets the device's loopback flag.
MicDevice device(const char* id, const QString& label, bool loopback = false) {
    return MicDevice{QString::fromLatin1(id), label, loopback};
}

TEST(MicInput, picksTheExactLabelAmongSelectableDevices) {
    const std::vector<MicDevice> devices{
        device("usb-1", "USB Mic"),
        device("usb-2", "usb mic"),
        device("mix", "Stereo Mix (Realtek)"),
        device("mon", "Monitor of Built-in Audio", true),
    };
    struct Case {
        MicMode mode;
        std::optional<QString> label;
        const char* pickedId; // none: the system's default input
    };
    // Matching is exact and case-sensitive. The two USB labels differ only in case and each picks
    // its own id, while a doubled space picks nothing. A label naming an unselectable device, a
    // mix source or one flagged loopback, is not picked either. Only device mode picks at all:
    // builtin and automatic ignore the label.
    const Case cases[] = {
        {MicMode::device, QStringLiteral("usb mic"), "usb-2"},
        {MicMode::device, QStringLiteral("USB Mic"), "usb-1"},
        {MicMode::device, QStringLiteral("usb  mic"), nullptr},
        {MicMode::device, QStringLiteral("Stereo Mix (Realtek)"), nullptr},
        {MicMode::device, QStringLiteral("Monitor of Built-in Audio"), nullptr},
        {MicMode::device, QStringLiteral("Headset"), nullptr},
        {MicMode::device, QString(), nullptr},
        {MicMode::device, std::nullopt, nullptr},
        {MicMode::builtin, QStringLiteral("USB Mic"), nullptr},
        {MicMode::automatic, QStringLiteral("USB Mic"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.value_or(QStringLiteral("(none)")).toStdString());
        const std::optional<MicDevice> picked = MicInput::pick(devices, c.mode, c.label);
        if (c.pickedId) {
            ASSERT_TRUE(picked.has_value());
            EXPECT_EQ(picked->id, QString::fromLatin1(c.pickedId));
        } else {
            // The message is built only when the check fails, which is when picked holds a value
            // to print.
            EXPECT_FALSE(picked.has_value()) << picked->id.toStdString();
        }
    }
}

TEST(MicInput, neverOffersLoopbackDevices) {
    const std::vector<MicDevice> devices{
        device("a", "Микрофон (Realtek)"),
        device("b", "STEREO MIX"),
        device("c", "Стерео микшер (Realtek High Definition Audio)"),
        device("d", "StereoMix"),
        device("e", "What U Hear (Sound Blaster)"),
        device("f", "Wave Out Mix"),
        device("g", "CABLE Loopback"),
        device("h", "Monitor of Built-in Audio", true),
        device("i", "Headset"),
    };
    // Of the nine, only a and i remain, in their given order. Every other name marks a mix or
    // loopback source whatever its case or spacing, and h also carries the loopback flag.
    const std::vector<MicDevice> offered = MicInput::selectable(devices);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, "a");
    EXPECT_EQ(offered[1].id, "i");
}

// A recorder whose listing throws in the call itself, before any task exists.
class ThrowingRecorder final : public kiv::MicRecorder {
public:
    QCoro::Task<bool> hasPermission() override { co_return true; }
    // With no co_ statement, this is a plain function rather than a coroutine. The throw therefore
    // happens in the call itself, not when the task is awaited.
    QCoro::Task<std::vector<MicDevice>> listInputDevices() override {
        throw kiv::MicException(QStringLiteral("нет звуковой службы"));
    }
    QCoro::Task<std::shared_ptr<kiv::MicStream>> startStream(MicConfig) override {
        co_return std::shared_ptr<kiv::MicStream>();
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
    bool disposed() const override { return false; }
};

class MicInputConfig : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath("mic.wav");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The recording holds only 8 bytes, four silent samples, since these tests read the device
        // list and start no stream.
        const auto header = kiv::pcm16WavHeader(1, 44100, 8);
        file.write(header.data(), qint64(header.size()));
        file.write(QByteArray(8, '\0'));
        file.close();
        m_recorder = std::make_shared<kiv::testing::FileMicRecorder>(m_clock, path);
        // The mix device is listed so that config must still filter it out, as the fallback test
        // shows.
        m_recorder->setDevices(
            {device("usb-1", "USB Mic"), device("usb-2", "usb mic"), device("mix", "Stereo Mix (Realtek)")});
    }

    MicConfig configFor(MicMode mode, const std::optional<QString>& label) {
        // Settings are made fresh on each call, so only what the recorder keeps carries over
        // between runs.
        kiv::AppSettings settings;
        settings.setMic(mode, label);
        return kiv::testing::waitFor(MicInput::config(m_recorder, settings));
    }

    QTemporaryDir m_dir;
    std::shared_ptr<kiv::testing::ManualClock> m_clock = std::make_shared<kiv::testing::ManualClock>();
    std::shared_ptr<kiv::testing::FileMicRecorder> m_recorder;
};

TEST_F(MicInputConfig, namesThePickedDeviceInTheOneConfiguration) {
    const MicConfig config = configFor(MicMode::device, QStringLiteral("usb mic"));
    ASSERT_TRUE(config.device.has_value());
    EXPECT_EQ(config.device->id, "usb-2");
    // Every other value is the table's.
    EXPECT_EQ(config.encoding, kiv::MicEncoding::pcm16);
    EXPECT_EQ(config.sampleRate, 44100);
    EXPECT_EQ(config.channels, 1);
    EXPECT_EQ(config.bitRate, 128000);
    EXPECT_FALSE(config.autoGain);
    EXPECT_FALSE(config.echoCancel);
    EXPECT_FALSE(config.noiseSuppress);
    EXPECT_EQ(config.interruptions, kiv::MicInterruptions::none);
    // Equality with a default MicConfig that differs only in its device proves config touches no
    // other field.
    MicConfig expected;
    expected.device = config.device;
    EXPECT_EQ(config, expected);
    // The recorder's list serves every later run as well.
    const MicConfig again = configFor(MicMode::device, QStringLiteral("USB Mic"));
    ASSERT_TRUE(again.device.has_value());
    EXPECT_EQ(again.device->id, "usb-1");
}

TEST_F(MicInputConfig, fallsBackToTheDefaultInput) {
    EXPECT_EQ(configFor(MicMode::builtin, QStringLiteral("USB Mic")), MicConfig{});
    EXPECT_EQ(configFor(MicMode::device, QStringLiteral("Stereo Mix (Realtek)")), MicConfig{});
    EXPECT_EQ(configFor(MicMode::device, QStringLiteral("Гарнитура")), MicConfig{});
    // Builtin mode still lists the devices: three calls, three listings.
    EXPECT_EQ(m_recorder->listingCount(), 3);
    // The system's own choice lists nothing.
    EXPECT_EQ(configFor(MicMode::automatic, std::nullopt), MicConfig{});
    EXPECT_EQ(m_recorder->listingCount(), 3);
}

TEST_F(MicInputConfig, answersTheDefaultWhenTheListingFails) {
    m_recorder->failListing(QStringLiteral("звуковая служба не отвечает"));
    // A failed listing is absorbed, and the default configuration comes back.
    EXPECT_EQ(configFor(MicMode::device, QStringLiteral("USB Mic")), MicConfig{});
    // A recorder that fails every operation.
    kiv::testing::waitFor(m_recorder->dispose());
    // After dispose the recorder throws on every operation, as its own tests show, and config
    // still answers the default.
    EXPECT_EQ(configFor(MicMode::device, QStringLiteral("USB Mic")), MicConfig{});

    kiv::AppSettings settings;
    settings.setMic(MicMode::device, QStringLiteral("USB Mic"));
    const auto throwing = std::make_shared<ThrowingRecorder>();
    // The synchronous throw from ThrowingRecorder also ends in the default, so config guards the
    // call itself and not only the await.
    EXPECT_EQ(kiv::testing::waitFor(MicInput::config(throwing, settings)), MicConfig{});
}

} // namespace
