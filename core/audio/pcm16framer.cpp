/*
 * Constructs the framer: a frame size below 1 throws, otherwise its buffer is allocated once.
 */
#include "core/audio/pcm16framer.h"

#include <stdexcept>

namespace kiv {

Pcm16Framer::Pcm16Framer(int frameBytes) : m_frameBytes(frameBytes) {
    if (frameBytes < 1)
        throw std::invalid_argument("Pcm16Framer: frameBytes must be at least 1");
    // add() copies partial frames into this without resizing, so it must hold a whole frame.
    m_buffer = QByteArray(frameBytes, '\0');
}

} // namespace kiv
