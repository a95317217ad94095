#pragma once

#include "core/audio/micformat.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kiv {

// The recorded voice of a practice run: the microphone's raw 16-bit mono PCM at 44100 Hz as its
// chunks came, byte 0 at the run's start, with silence where the singer heard nothing yet or
// skipped; and the WAV file written from it when the run ends. UI thread, owned by the practice
// engine, which deletes the file when it goes.
class RunTake {
public:
    // 300 s of the microphone's audio.
    static constexpr qsizetype kMaxBytes = 300 * micformat::kSampleRate * micformat::kBytesPerSample;

    // Keeps the chunk whole while the take holds fewer than kMaxBytes; none after that.
    void record(const QByteArray& chunk);
    // The silence of an audio that started `seconds` late: round(seconds x 44100) samples, unless
    // they would take the take beyond kMaxBytes. A gap that is no number adds nothing.
    void padSilence(double seconds);
    // The silence of a skipped span, whatever the take holds already, so that it stays aligned
    // with the run time.
    void skipSilence(double seconds);
    void clear() { m_bytes.clear(); }

    // Writes the bytes as a WAV file ("voice_", milliseconds, ".wav") in `folder`, which becomes
    // the take's file; none when there are no bytes or the file cannot be written.
    void write(const QString& folder);
    // The file is no longer the take's, and stays on disk.
    void forget() { m_path.reset(); }
    // The file is no longer the take's, and is deleted; a failure is ignored.
    void discard();

    const QByteArray& bytes() const { return m_bytes; }
    const std::optional<QString>& path() const { return m_path; }

private:
    QByteArray m_bytes;
    std::optional<QString> m_path;
};

} // namespace kiv
