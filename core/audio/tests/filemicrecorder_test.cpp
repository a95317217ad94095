/*
 * Checks the file-backed test recorder against a known recording. SetUp writes a one-channel,
 * 44100 Hz, 16-bit WAV of a ramp into a temporary directory. Each test then starts a stream on a
 * manual clock and compares what arrives with the written PCM. start() advances the clock until
 * the start task settles, so a scripted start delay shows up as elapsed clock time. Chunk sizes,
 * the start delay, permission and start failures are scripted on the recorder before start() is
 * called.
 */
#include "core/audio/pcm16framer.h"
#include "core/audio/wavformat.h"
#include "testsupport/filemicrecorder.h"
#include "testsupport/manualclock.h"
#include "testsupport/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using kiv::MicConfig;
using kiv::MicStream;
using kiv::testing::FileMicRecorder;
using kiv::testing::ManualClock;

class FileMicRecorderTest : public ::testing::Test {
protected:
    // 1.3 s of a rising ramp, so that every byte shows where it came from.
    static constexpr int kSamples = 57330;

    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString path = m_dir.filePath("voice.wav");
        for (int i = 0; i < kSamples; ++i) {
            const auto s = static_cast<std::int16_t>(i * 7 - 30000);
            // Each sample is written low byte first, the little-endian order that PCM16 data takes
            // in a WAV file.
            m_pcm.append(char(s & 0xFF));
            m_pcm.append(char((s >> 8) & 0xFF));
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const auto header = kiv::pcm16WavHeader(1, 44100, m_pcm.size());
        file.write(header.data(), qint64(header.size()));
        file.write(m_pcm);
        file.close();
        m_recorder = std::make_shared<FileMicRecorder>(m_clock, path);
    }

    std::shared_ptr<MicStream> start() {
        auto starting = m_recorder->startStream(MicConfig{});
        // runUntil advances the manual clock until the start task is ready, so a start delay costs
        // exactly that much clock time. waitFor then returns the stream or rethrows the start's
        // failure, which playsTheScriptedFailures relies on.
        kiv::testing::runUntil(*m_clock, [&] { return starting.isReady(); });
        return kiv::testing::waitFor(starting);
    }

    QTemporaryDir m_dir;
    QByteArray m_pcm;
    std::shared_ptr<ManualClock> m_clock = std::make_shared<ManualClock>();
    std::shared_ptr<FileMicRecorder> m_recorder;
};

TEST_F(FileMicRecorderTest, yieldsExactlyTheFilesFramesInIrregularChunksAtRealTimePace) {
    // The six sizes sum to 19348 bytes, so the file's 114660 bytes take almost six rounds of the
    // script.
    m_recorder->setChunkSizes({2, 4094, 6000, 100, 8822, 330});
    m_recorder->setStartDelayUs(150'000);
    const std::int64_t askedUs = m_clock->nowUs();
    const std::shared_ptr<MicStream> stream = start();
    const std::int64_t startUs = m_clock->nowUs();
    EXPECT_EQ(startUs - askedUs, 150'000);
    ASSERT_EQ(m_recorder->samples(), m_pcm);

    QByteArray received;
    std::vector<qsizetype> sizes;
    kiv::Pcm16Framer framer(4096);
    std::vector<QByteArray> frames;
    auto listening = stream->listen([&](const QByteArray& chunk) {
        received.append(chunk);
        sizes.push_back(chunk.size());
        // A chunk comes once the time of its last sample has passed, and no later.
        const std::int64_t lastSampleUs = (received.size() / 2 * 1'000'000 + 44099) / 44100;
        // For the first chunk of 2 bytes, one sample: (1000000 + 44099) / 44100 = 23, the ceiling
        // of 22.68 µs.
        EXPECT_EQ(m_clock->nowUs() - startUs, lastSampleUs);
        framer.add(chunk, [&](QByteArrayView frame, int) { frames.push_back(frame.toByteArray()); });
    });
    kiv::testing::runFor(*m_clock, 2'000'000);

    EXPECT_EQ(received, m_pcm);
    const std::vector<qsizetype> script{2, 4094, 6000, 100, 8822, 330};
    // The last chunk is left out because it holds only what remains of the file and may be shorter
    // than its scripted size.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], script[i % script.size()]) << i;
    // The framer emits only whole 4096-byte frames, so the 4068-byte tail never forms a frame.
    ASSERT_EQ(frames.size(), std::size_t(m_pcm.size() / 4096));
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], m_pcm.mid(qsizetype(i) * 4096, 4096)) << i;
}

TEST_F(FileMicRecorderTest, sendsNothingAfterStop) {
    const std::shared_ptr<MicStream> stream = start();
    qsizetype received = 0;
    auto listening = stream->listen([&](const QByteArray& chunk) { received += chunk.size(); });
    kiv::testing::runFor(*m_clock, 300'000);
    // With no chunk script, each chunk here is 8820 bytes, which is 4410 samples or 100 ms at
    // 44100 Hz, so 300 ms brings three.
    EXPECT_EQ(received, 3 * 8820);
    kiv::testing::waitFor(m_recorder->stop());
    // Two seconds cover all the rest of the 1.3 s file, so any chunk sent after stop would raise
    // the count.
    kiv::testing::runFor(*m_clock, 2'000'000);
    EXPECT_EQ(received, 3 * 8820);
    EXPECT_FALSE(m_recorder->streaming());
}

TEST_F(FileMicRecorderTest, playsTheScriptedFailures) {
    m_recorder->setPermission(false);
    EXPECT_FALSE(kiv::testing::waitFor(m_recorder->hasPermission()));
    m_recorder->failStart(QStringLiteral("устройство занято"));
    try {
        start();
        ADD_FAILURE() << "the start succeeded";
    } catch (const kiv::MicException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("устройство занято"));
    }
    // The failed attempt is still recorded as a start.
    EXPECT_EQ(m_recorder->starts().size(), 1u);
    kiv::testing::waitFor(m_recorder->dispose());
    // After dispose, even listing devices throws.
    EXPECT_THROW(kiv::testing::waitFor(m_recorder->listInputDevices()), kiv::MicException);
}

} // namespace
