#pragma once

#include "core/audio/micformat.h"
#include "core/audio/micrecorder.h"
#include "core/audio/octaveguard.h"
#include "core/audio/pcm16framer.h"
#include "core/audio/yindetector.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace kiv {

class AppSettings;

// The microphone of a practice run and what the run hears: the recorder, its stream and the
// engine's subscription to it, the framer that cuts the chunks into frames, the pitch detector,
// the octave guard (when the run uses one), and the live pitch, its sample time and its level.
// A watched run hears its stored samples instead, through the same live values.
//
// UI thread, owned by the practice engine, which owns the recorder too: `release` stops and
// disposes it. `open` touches the part after its waits: it is reached only through engine flows
// that hold the engine alive, and says through `gone` when it was disposed meanwhile. The other
// tasks touch it only before their first wait.
class RunMicrophone {
public:
    // The live sample time before any frame was heard: before every run.
    static constexpr double kNoSampleSec = -std::numeric_limits<double>::infinity();

    RunMicrophone(std::shared_ptr<MicRecorder> recorder, bool octaveGuard);

    // Asks for the permission, opens the stream of the input that `settings` chooses, and sends
    // its chunks to `onChunk` from then on (the framer starts empty). `listening` is false
    // without the permission, when `gone` holds after a wait (a stream that came meanwhile is
    // released with the recorder), and when the stream failed to start, which `error` then tells
    // the singer.
    struct Opened {
        bool listening = false;
        std::optional<QString> error;
    };
    QCoro::Task<Opened> open(const AppSettings* settings, MicStream::ChunkListener onChunk,
                             std::function<bool()> gone);
    // No chunk reaches the engine any more; the recorder goes on.
    void stopListening();
    // Stops the recorder; a failure is ignored.
    QCoro::Task<void> stopRecorder();
    // Stops and disposes the recorder without waiting; failures are ignored.
    void release();

    // Cuts `chunk` into whole frames, each given to `onFrame` with the number of whole frames
    // of the chunk after it; the rest waits for the next chunk.
    template <typename OnFrame> void cut(const QByteArray& chunk, OnFrame&& onFrame) {
        m_framer.add(QByteArrayView(chunk), std::forward<OnFrame>(onFrame));
    }
    // The frame's voiced pitch by the live rule, none for a frame that is not voiced. A voiced
    // frame's level (the RMS of its samples) becomes the live level; one that is not voiced
    // leaves no live pitch and a level of 0.
    std::optional<double> hear(QByteArrayView frame);

    const std::optional<double>& livePitch() const { return m_livePitch; }
    double liveSampleT() const { return m_liveSampleT; }
    double liveLevel() const { return m_liveLevel; }
    void setLivePitch(std::optional<double> midi) { m_livePitch = midi; }
    void setLiveSampleT(double t) { m_liveSampleT = t; }
    void clearLevel() { m_liveLevel = 0; }

    // Null when the run does not guard against octave errors.
    OctaveGuard* guard() { return m_guard ? &*m_guard : nullptr; }
    const OctaveGuard* guard() const { return m_guard ? &*m_guard : nullptr; }

private:
    std::shared_ptr<MicRecorder> m_recorder;
    std::shared_ptr<MicStream> m_stream; // the stream `m_sub` listens to
    PlayerSubscription m_sub;
    Pcm16Framer m_framer{micformat::kFrameBytes};
    YinDetector m_yin{micformat::kFrameSamples, micformat::kSampleRate};
    std::optional<OctaveGuard> m_guard;
    std::optional<double> m_livePitch;
    double m_liveSampleT = kNoSampleSec;
    double m_liveLevel = 0;
};

} // namespace kiv
