#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

// Cuts a stream of 16-bit PCM chunks of any length into consecutive, non-overlapping frames of a
// fixed byte size: live microphone audio, Pcm16Framer(4096) for frames of 2048 mono samples.
//
// A frame that lies wholly inside a chunk is handed out as a view onto that chunk; only the frame
// that straddles two chunks is assembled in the framer's own buffer. Either way a frame is valid
// only during its callback. No allocation after construction.
//
// Threads: one thread at a time (the UI thread, inside the microphone stream's chunk handler).
namespace kiv {

class Pcm16Framer {
public:
    // `frameBytes` at least 1.
    explicit Pcm16Framer(int frameBytes);

    int frameBytes() const { return m_frameBytes; }
    // Bytes of the unfinished frame held between calls, 0 <= filled < frameBytes.
    int filled() const { return m_filled; }

    // Calls `onFrame(QByteArrayView frame, int framesAfter)` once for each frame that completes
    // during this call, in stream order. `frame` holds exactly frameBytes bytes; `framesAfter`
    // is the number of frames this same call still delivers after it, counting down to 0 (the
    // practice engine back-dates each frame by it from the moment the chunk arrived).
    template <typename OnFrame> void add(QByteArrayView chunk, OnFrame&& onFrame);

    // Drops the unfinished frame (a practice run or a microphone test starts).
    void clear() { m_filled = 0; }

private:
    int m_frameBytes;
    QByteArray m_buffer;
    int m_filled = 0;
};

template <typename OnFrame> void Pcm16Framer::add(QByteArrayView chunk, OnFrame&& onFrame) {
    const qsizetype size = chunk.size();
    // An empty chunk may come as a null array, whose data() must not reach memcpy.
    if (size == 0)
        return;
    const char* bytes = chunk.data();
    int framesAfter = static_cast<int>((m_filled + size) / m_frameBytes);
    qsizetype at = 0;
    if (m_filled > 0) {
        const qsizetype need = m_frameBytes - m_filled;
        if (size < need) {
            std::memcpy(m_buffer.data() + m_filled, bytes, static_cast<std::size_t>(size));
            m_filled += static_cast<int>(size);
            return;
        }
        std::memcpy(m_buffer.data() + m_filled, bytes, static_cast<std::size_t>(need));
        m_filled = 0;
        at = need;
        onFrame(QByteArrayView(m_buffer.constData(), m_frameBytes), --framesAfter);
    }
    for (; size - at >= m_frameBytes; at += m_frameBytes)
        onFrame(QByteArrayView(bytes + at, m_frameBytes), --framesAfter);
    const qsizetype tail = size - at;
    if (tail > 0)
        std::memcpy(m_buffer.data(), bytes + at, static_cast<std::size_t>(tail));
    m_filled = static_cast<int>(tail);
}

} // namespace kiv
