#pragma once

#include "core/audio/micrecorder.h"
#include "core/base/clocksource.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kiv::testing {

// A microphone that plays a 16-bit mono 44100 Hz WAV file, for the tests of the recorder's users.
//
// A started stream sends the file's samples in chunks of the scripted sizes, taken in turn and
// cycled (irregular sizes are the point; each is even, so chunks hold whole samples), at real-time
// pace on the test's clock: a chunk arrives once the clock has passed the time of its last
// sample, counted from the moment the stream started. The last chunk holds what is left; after
// it the stream stays silent. `startStream` itself takes the start delay on the clock.
//
// Scripted: permission, the device list, and failures of listing, starting and stopping
// (MicException with the given reason); errors on the running stream are sent by hand.
class FileMicRecorder final : public MicRecorder {
public:
    // Reads the file now; throws UserError when it is not 16-bit mono PCM at 44100 Hz.
    FileMicRecorder(std::shared_ptr<ClockSource> clock, const QString& wavPath);

    // --- Script.
    void setPermission(bool granted) { m_permission = granted; }
    void setDevices(std::vector<MicDevice> devices) { m_devices = std::move(devices); }
    // Byte sizes of the chunks, each even and positive (std::invalid_argument otherwise);
    // 8820 bytes (100 ms) until set.
    void setChunkSizes(std::vector<int> sizes);
    void setStartDelayUs(std::int64_t delayUs) { m_startDelayUs = delayUs; }
    void failListing(QString reason) { m_listingFailure = std::move(reason); }
    void failStart(QString reason) { m_startFailure = std::move(reason); }
    // A failed stop leaves the stream running.
    void failStop(QString reason) { m_stopFailure = std::move(reason); }
    // Sends an error on the running stream, when one runs.
    void sendStreamError(const MicError& error);

    // --- Inspection.
    const QByteArray& samples() const { return m_pcm; } // the file's sample bytes
    // The configuration of every call of startStream, in order, whether it succeeded or not.
    const std::vector<MicConfig>& starts() const { return m_starts; }
    int listingCount() const { return m_listings; }
    int stopCount() const { return m_stops; }
    bool streaming() const { return m_stream != nullptr; }
    // Sample bytes sent by the running or last stream.
    qsizetype sentBytes() const { return m_sent; }

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<std::vector<MicDevice>> listInputDevices() override;
    QCoro::Task<std::shared_ptr<MicStream>> startStream(MicConfig config) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;
    bool disposed() const override { return m_disposed; }

private:
    void checkAlive() const;
    void endStream();
    void scheduleNext();
    void sendDue();

    std::shared_ptr<ClockSource> m_clock;
    QByteArray m_pcm;
    bool m_permission = true;
    std::vector<MicDevice> m_devices;
    std::vector<int> m_chunkSizes{8820};
    std::int64_t m_startDelayUs = 0;
    std::optional<QString> m_listingFailure;
    std::optional<QString> m_startFailure;
    std::optional<QString> m_stopFailure;

    std::vector<MicConfig> m_starts;
    int m_listings = 0;
    int m_stops = 0;
    bool m_disposed = false;
    std::uint64_t m_generation = 0; // a start or stop makes earlier delayed starts stale

    std::shared_ptr<MicStreamSource> m_stream;
    std::int64_t m_streamStartUs = 0;
    qsizetype m_sent = 0;
    std::size_t m_nextSize = 0; // index into m_chunkSizes
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace kiv::testing
