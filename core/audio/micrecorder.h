#pragma once

#include "core/audio/audioplayer.h"
#include "core/audio/micformat.h"
#include "core/base/usererror.h"

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The microphone of the system: its input devices and a stream of raw 16-bit PCM chunks, behind
// one interface for the practice engine and the microphone settings screen. Qt Multimedia stands
// behind it on the desktop (platform/mic), a WAV file in tests (testsupport/filemicrecorder.h).
//
// Threads: a recorder is made, used and destroyed on the UI thread. Every operation is a QCoro
// task; chunks and stream errors reach their listeners from the event loop, never from inside
// the call of an operation.
namespace kiv {

// An input device as the recorder lists it. Users compare labels only; `id` names the device to
// the recorder.
struct MicDevice {
    QString id;
    QString label; // human-readable, as the system shows it
    // The recorder knows that this input records the computer's own output (a PulseAudio
    // monitor): it is never offered, whatever its label says.
    bool loopback = false;

    bool operator==(const MicDevice&) const = default;
};

// How the samples are encoded: 16-bit signed PCM, little-endian, raw samples without a container.
enum class MicEncoding { pcm16 };

// What the recorder does when the system interrupts the input (a call, another app): nothing; it
// neither pauses nor resumes by itself.
enum class MicInterruptions { none };

// The configuration with which a PCM stream is opened. The defaults are the system's one
// configuration; only `device` varies.
struct MicConfig {
    MicEncoding encoding = MicEncoding::pcm16;
    int sampleRate = micformat::kSampleRate; // Hz
    int channels = 1;
    int bitRate = 128000;            // bits per second, for recorders that encode
    std::optional<MicDevice> device; // none: the system's default input
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
    MicInterruptions interruptions = MicInterruptions::none;

    bool operator==(const MicConfig&) const = default;
};

// A failure of a running stream, such as an input that was unplugged. The stream goes on, or
// stays silent; it never ends by itself.
struct MicError {
    QString message; // a short Russian reason, lower case and without a final full stop
};

// Thrown by the operations of a recorder, with a short Russian reason, lower case and without a
// final full stop, meant to be embedded in a sentence ("Микрофон не запустился … (…)").
class MicException : public UserError {
public:
    using UserError::UserError;
};

// One started PCM stream: chunks of whole 16-bit samples (an even number of bytes) of any length,
// in recording order, until the recorder stops. Listening is held by the subscription (the
// players' subscription type), which may outlive the stream.
class MicStream {
public:
    using ChunkListener = std::function<void(const QByteArray&)>;
    using ErrorListener = std::function<void(const MicError&)>;

    MicStream() = default;
    MicStream(const MicStream&) = delete;
    MicStream& operator=(const MicStream&) = delete;
    virtual ~MicStream() = default;

    // Every chunk to `onChunk` and every error to `onError` (when given); an error does not end
    // the listening.
    [[nodiscard]] PlayerSubscription listen(ChunkListener onChunk, ErrorListener onError = {});

protected:
    PlayerStreamSource<QByteArray> m_chunks;
    PlayerStreamSource<MicError> m_errors;
};

// The stream as its recorder holds it, able to send.
class MicStreamSource final : public MicStream {
public:
    void sendChunk(const QByteArray& chunk) { m_chunks.send(chunk); }
    void sendError(const MicError& error) { m_errors.send(error); }
};

// One microphone. Recorders are held by shared_ptr, and an operation keeps its recorder alive
// until it has finished. Every operation of a disposed recorder fails with MicException.
class MicRecorder : public std::enable_shared_from_this<MicRecorder> {
public:
    virtual ~MicRecorder() = default;

    // Whether the system lets this program record.
    virtual QCoro::Task<bool> hasPermission() = 0;

    // The input devices, in the system's order. Throws MicException when they cannot be listed.
    virtual QCoro::Task<std::vector<MicDevice>> listInputDevices() = 0;

    // Opens the input that `config` names (the system's default when it names none) and answers
    // its stream once the input records. A stream already running is stopped first. Throws
    // MicException with the reason when the input cannot be opened: a stream that would only stay
    // silent is never answered.
    virtual QCoro::Task<std::shared_ptr<MicStream>> startStream(MicConfig config) = 0;

    // Ends the running stream: no chunk arrives after it. Nothing to do when none runs.
    virtual QCoro::Task<void> stop() = 0;

    // Stops and releases the input; every later operation fails. Disposing twice does nothing.
    virtual QCoro::Task<void> dispose() = 0;
    virtual bool disposed() const = 0;
};

} // namespace kiv
