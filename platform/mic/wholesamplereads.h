#pragma once

#include <QByteArray>

namespace kiv {

// Turns the reads of a 16-bit PCM input into chunks of whole samples: a read that ends inside a
// sample keeps its last byte, which then starts the next chunk. One thread at a time (the UI
// thread of the recorder that holds it).
class WholeSampleReads {
public:
    // The byte kept from the previous read, then `read`, without a trailing odd byte, which is
    // kept for the next call. Empty when no sample is complete.
    QByteArray take(QByteArray read) {
        if (!m_kept.isEmpty()) {
            read.prepend(m_kept);
            m_kept.clear();
        }
        if (read.size() % 2 != 0) {
            m_kept = read.right(1);
            read.chop(1);
        }
        return read;
    }

    // Drops a kept byte (a new stream starts).
    void clear() { m_kept.clear(); }

private:
    QByteArray m_kept;
};

} // namespace kiv
