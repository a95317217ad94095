#pragma once

#include "core/audio/micrecorder.h"
#include "platform/mic/wholesamplereads.h"

#include <QAudio>
#include <QIODevice>
#include <QPointer>

#include <memory>

class QAudioSource;

namespace kiv {

// The microphone through Qt Multimedia: the inputs of QMediaDevices (id QAudioDevice::id(),
// label its description), and a QAudioSource in 16-bit mono at the configured rate, read on the
// event loop whenever it has data (PulseAudio on Linux, about every 50 ms).
//
// Qt 6.4 has no permission API: permission counts as granted, and a microphone that the system
// refuses shows as a failed start. Gain control, echo cancellation and noise suppression stay as
// the configuration says; Qt has nothing to switch, and nothing is encoded, so the bit rate is
// unused. A PulseAudio monitor (an id ending ".monitor") records the computer's own output and is
// marked a loopback device.
//
// UI thread only, like every QObject of Qt Multimedia it holds.
class QtMicRecorder final : public MicRecorder {
public:
    QtMicRecorder();
    ~QtMicRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<std::vector<MicDevice>> listInputDevices() override;
    QCoro::Task<std::shared_ptr<MicStream>> startStream(MicConfig config) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> dispose() override;
    bool disposed() const override { return m_disposed; }

private:
    void checkAlive() const;
    void open(const MicConfig& config);
    void endStream();
    void readAvailable();
    void onStateChanged(QAudio::State state);

    bool m_disposed = false;
    std::unique_ptr<QAudioSource> m_source;
    // The source's own device, which Qt deletes by itself when the input fails.
    QPointer<QIODevice> m_input;
    std::shared_ptr<MicStreamSource> m_stream;
    // Chunks carry whole samples: the odd byte of a read waits for the next one.
    WholeSampleReads m_wholeSamples;
};

} // namespace kiv
