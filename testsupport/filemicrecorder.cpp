/*
 * Implements a microphone recorder that plays the samples of a mono WAV file into a stream, chunk
 * by chunk, on the test's ClockSource. `startStream` waits the start delay, then `scheduleNext`
 * and `sendDue` alternate: one times a chunk by its last sample, the other sends it and schedules
 * the next. A generation counter, raised by every start, stop and dispose, makes a start that is
 * still waiting fail once any of these has overtaken it. Chunk sizes repeat in a cycle.
 */
#include "testsupport/filemicrecorder.h"

#include "core/audio/micformat.h"
#include "core/audio/wavreader.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace kiv::testing {

namespace {

constexpr int kSampleRate = micformat::kSampleRate;

MicException disposedError() {
    return MicException(QStringLiteral("микрофон уже закрыт"));
}

} // namespace

FileMicRecorder::FileMicRecorder(std::shared_ptr<ClockSource> clock, const QString& wavPath)
    : m_clock(std::move(clock)) {
    // Only mono files at the microphone's rate are accepted; anything else throws before reading.
    const WavInfo info = WavReader::readInfo(wavPath);
    if (info.channels != 1 || info.sampleRate != kSampleRate)
        throw UserError(QStringLiteral("запись для микрофона должна быть моно, 44100 Гц: %1").arg(wavPath));
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(info.dataOffset))
        throw UserError(QStringLiteral("не открыть %1: %2").arg(wavPath, file.errorString()));
    // Reads two bytes per frame from the data offset, so the chunk arithmetic below counts samples
    // as bytes / 2.
    m_pcm = file.read(info.frames() * 2);
}

void FileMicRecorder::setChunkSizes(std::vector<int> sizes) {
    // Odd sizes are refused so that no chunk splits a two-byte sample.
    if (sizes.empty() || std::any_of(sizes.begin(), sizes.end(), [](int n) { return n <= 0 || n % 2 != 0; }))
        throw std::invalid_argument("FileMicRecorder: chunk sizes must be even and positive");
    m_chunkSizes = std::move(sizes);
}

void FileMicRecorder::sendStreamError(const MicError& error) {
    if (const auto stream = m_stream)
        stream->sendError(error);
}

void FileMicRecorder::checkAlive() const {
    if (m_disposed)
        throw disposedError();
}

QCoro::Task<bool> FileMicRecorder::hasPermission() {
    checkAlive();
    co_return m_permission;
}

QCoro::Task<std::vector<MicDevice>> FileMicRecorder::listInputDevices() {
    checkAlive();
    // Listings are counted even when they are scripted to fail, though not once disposed.
    ++m_listings;
    if (m_listingFailure)
        throw MicException(*m_listingFailure);
    // A copy: QCoro moves from an lvalue that is co_returned.
    co_return std::vector<MicDevice>(m_devices);
}

QCoro::Task<std::shared_ptr<MicStream>> FileMicRecorder::startStream(MicConfig config) {
    const std::shared_ptr<MicRecorder> self = shared_from_this();
    checkAlive();
    m_starts.push_back(config);
    // A new start ends any running stream first; raising the generation makes an earlier start
    // that is still waiting throw.
    endStream();
    const std::uint64_t generation = ++m_generation;
    SleepAwaiter opening = sleepFor(*m_clock, std::chrono::microseconds(m_startDelayUs));
    co_await std::move(opening);
    if (m_disposed)
        throw disposedError();
    // A stop, dispose or newer start during the delay changed the generation, so this start is
    // cancelled.
    if (generation != m_generation)
        throw MicException(QStringLiteral("запуск микрофона отменён"));
    if (m_startFailure)
        throw MicException(*m_startFailure);
    m_stream = std::make_shared<MicStreamSource>();
    m_streamStartUs = m_clock->nowUs();
    // Each stream plays the file from its beginning with the first chunk size.
    m_sent = 0;
    m_nextSize = 0;
    scheduleNext();
    co_return std::shared_ptr<MicStream>(m_stream);
}

QCoro::Task<void> FileMicRecorder::stop() {
    checkAlive();
    ++m_stops;
    if (m_stopFailure)
        throw MicException(*m_stopFailure);
    ++m_generation;
    endStream();
    co_return;
}

QCoro::Task<void> FileMicRecorder::dispose() {
    if (!m_disposed) {
        m_disposed = true;
        ++m_generation;
        endStream();
    }
    co_return;
}

void FileMicRecorder::endStream() {
    m_timer.reset();
    m_stream.reset();
}

void FileMicRecorder::scheduleNext() {
    m_timer.reset();
    // Once every byte is sent, no timer is left and the stream stays open but silent.
    if (m_sent >= m_pcm.size())
        return;
    const qsizetype size = std::min<qsizetype>(m_chunkSizes[m_nextSize], m_pcm.size() - m_sent);
    // The chunk is due once the time of its last sample has passed, counted from the start in
    // whole samples, so that no rounding adds up over a long file.
    const std::int64_t samples = (m_sent + size) / 2;
    // Ceiling division: with a rate of 44100 and the first chunk holding 1 sample, the chunk is
    // due at 23 µs, not 22.
    const std::int64_t dueUs = m_streamStartUs + (samples * 1'000'000 + kSampleRate - 1) / kSampleRate;
    // A chunk already overdue, after a clock jump, is sent at once, and the next ones follow the
    // same way.
    const std::int64_t waitUs = std::max<std::int64_t>(0, dueUs - m_clock->nowUs());
    m_timer = m_clock->startTimer(std::chrono::microseconds(waitUs), TimerMode::once, [this] { sendDue(); });
}

void FileMicRecorder::sendDue() {
    // A listener may stop, dispose or drop the recorder while it is being called.
    const std::weak_ptr<MicRecorder> alive = weak_from_this();
    // The local copy keeps the stream alive while a listener might end it.
    const std::shared_ptr<MicStreamSource> stream = m_stream;
    const qsizetype size = std::min<qsizetype>(m_chunkSizes[m_nextSize], m_pcm.size() - m_sent);
    const QByteArray chunk = m_pcm.mid(m_sent, size);
    m_sent += size;
    // The position and the next size advance before the send, so a listener that restarts sees a
    // clean state.
    m_nextSize = (m_nextSize + 1) % m_chunkSizes.size();
    m_timer.reset();
    stream->sendChunk(chunk);
    // A stop, dispose, drop or restart during the send ends this chain of chunks.
    if (alive.expired() || m_stream != stream)
        return;
    scheduleNext();
}

} // namespace kiv::testing
