/*
 * Runs the microphone side of a practice run. open asks for permission, picks a config from the
 * settings, starts the stream and subscribes the chunk listener, calling gone after every wait.
 * The framer cuts chunks into frames, and hear turns each frame into a voiced pitch and an RMS
 * level through the YIN detector. stopListening cancels only the subscription and stopRecorder
 * only stops the recorder. release stops and disposes the recorder in a detached task.
 */
#include "features/song/runmicrophone.h"

#include "core/audio/micinput.h"
#include "core/base/tasks.h"
#include "core/settings/appsettings.h"

#include <cmath>
#include <exception>
#include <span>

namespace kiv {

namespace {

// On the samples the detector has just decoded from the frame.
double frameRms(std::span<const double> samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const double x : samples)
        sum += x * x;
    // Root mean square: the samples 0.3 and -0.4 give sqrt((0.09 + 0.16) / 2), about 0.354.
    return std::sqrt(sum / double(samples.size()));
}

// The recorder is taken by value, so the detached task holds its own share. Each step has its own
// try, so a failing stop still lets dispose run.
QCoro::Task<void> stopAndDispose(std::shared_ptr<MicRecorder> recorder) {
    try {
        QCoro::Task<void> stopping = recorder->stop();
        co_await stopping;
    } catch (const std::exception&) {
    }
    try {
        QCoro::Task<void> disposing = recorder->dispose();
        co_await disposing;
    } catch (const std::exception&) {
    }
}

} // namespace

RunMicrophone::RunMicrophone(std::shared_ptr<MicRecorder> recorder, bool octaveGuard)
    : m_recorder(std::move(recorder)) {
    if (octaveGuard)
        m_guard.emplace();
}

QCoro::Task<RunMicrophone::Opened> RunMicrophone::open(const AppSettings* settings,
                                                       MicStream::ChunkListener onChunk,
                                                       std::function<bool()> gone) {
    // The recorder is copied before the first wait, so the awaits do not depend on the member.
    const std::shared_ptr<MicRecorder> recorder = m_recorder;
    Opened opened;
    QCoro::Task<bool> asking = recorder->hasPermission();
    const bool permitted = co_await asking;
    // If gone() holds or permission is refused, the result says not listening and carries no
    // error.
    if (gone() || !permitted)
        co_return opened;
    QCoro::Task<MicConfig> choosing = MicInput::config(recorder, *settings);
    const MicConfig config = co_await choosing;
    if (gone())
        co_return opened;
    std::shared_ptr<MicStream> stream;
    std::optional<QString> failure;
    // A start failure is only recorded here. It is reported after the gone check, so a disposed
    // owner is never given a message.
    try {
        QCoro::Task<std::shared_ptr<MicStream>> starting = recorder->startStream(config);
        stream = co_await starting;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (gone()) {
        // The disposal may have stopped the recorder before the stream came: this one goes too.
        if (stream)
            startDetached(stopAndDispose(recorder));
        co_return opened;
    }
    if (failure) {
        opened.error = QStringLiteral("Микрофон не запустился — возможно, он занят другим приложением. (") +
                       *failure + QStringLiteral(")");
        co_return opened;
    }
    // The framer is emptied before subscribing, so leftover bytes from an earlier stream never
    // join the new chunks.
    m_framer.clear();
    m_stream = stream;
    m_sub = stream->listen(std::move(onChunk));
    opened.listening = true;
    co_return opened;
}

void RunMicrophone::stopListening() {
    // The recorder keeps running. Stopping it is left to stopRecorder or release.
    m_sub.cancel();
    m_stream.reset();
}

QCoro::Task<void> RunMicrophone::stopRecorder() {
    const std::shared_ptr<MicRecorder> recorder = m_recorder;
    try {
        QCoro::Task<void> stopping = recorder->stop();
        co_await stopping;
    } catch (const std::exception&) {
    }
}

void RunMicrophone::release() {
    startDetached(stopAndDispose(m_recorder));
}

std::optional<double> RunMicrophone::hear(QByteArrayView frame) {
    const std::optional<double> voiced = liveVoicedMidi(m_yin.detectPcm16(frame));
    if (!voiced) {
        // An unvoiced frame clears both live values: no pitch and a level of 0.
        m_livePitch.reset();
        m_liveLevel = 0;
        return std::nullopt;
    }
    // The level is measured on the samples the detector has just decoded. hear leaves m_livePitch
    // for the caller to set on a voiced frame.
    m_liveLevel = frameRms(m_yin.frame());
    return voiced;
}

} // namespace kiv
