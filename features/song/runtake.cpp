/*
 * Collects a take's microphone bytes in memory up to kMaxBytes and writes them as a WAV file in a
 * given folder. record and padSilence stop adding at the cap, while skipSilence appends regardless
 * of it. write removes a partial file on failure and sets the path only on success, and discard
 * deletes the file that was written.
 */
#include "features/song/runtake.h"

#include "core/audio/synthrenderer.h"
#include "core/base/tempfiles.h"
#include "features/song/runparts.h"

#include <QFile>

#include <cmath>
#include <cstdint>
#include <exception>

namespace kiv {

void RunTake::record(const QByteArray& chunk) {
    // The cap is checked before appending, so the last chunk may carry the buffer past kMaxBytes.
    if (m_bytes.size() < kMaxBytes)
        m_bytes.append(chunk);
}

void RunTake::padSilence(double seconds) {
    // A gap far beyond the cap adds nothing either, and is never rounded to an integer.
    if (!(seconds > 0) || seconds > double(kMaxBytes))
        return;
    // n samples of two zero bytes each, where n is seconds times the sample rate, rounded.
    const std::int64_t n = std::llround(seconds * micformat::kSampleRate);
    if (n > 0 && m_bytes.size() + 2 * n <= kMaxBytes)
        m_bytes.append(qsizetype(2 * n), '\0');
}

void RunTake::skipSilence(double seconds) {
    const std::int64_t n = std::llround(seconds * micformat::kSampleRate);
    if (n > 0)
        m_bytes.append(qsizetype(2 * n), '\0');
}

void RunTake::write(const QString& folder) {
    if (m_bytes.isEmpty())
        return;
    QString path;
    try {
        path = tempfiles::createExclusive(folder, QStringLiteral("voice_"), tempfiles::nowMs(),
                                          QStringLiteral(".wav"));
    } catch (const std::exception&) {
        return;
    }
    const QByteArray wav = SynthRenderer::wrapPcm16(m_bytes);
    QFile file(path);
    // Every step must succeed: a failed open, a short write or a failed flush counts as a failure.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(wav) == wav.size() &&
                   file.flush();
    file.close();
    // The error is read after close, so a failure that only shows on close also counts.
    written = written && file.error() == QFileDevice::NoError;
    if (!written) {
        QFile::remove(path);
        return;
    }
    // Because the path is set only here, discard never targets a file that was removed or never
    // made.
    m_path = path;
}

void RunTake::discard() {
    runparts::deleteFile(m_path);
}

} // namespace kiv
