#include "octaveguard.h"

#include "core/base/numbers.h"

#include <QtGlobal>

#include <cmath>

namespace kiv {

double OctaveGuard::push(double x) {
    m_editCount = 0;
    m_misses = 0;
    if (!m_anchor) {
        setAnchor(false, x);
        m_anchorFresh = true;
        return x;
    }

    const double b = x - *m_anchor;
    const int k = static_cast<int>(roundToInt(b / 12));
    const bool octaveJump = k != 0 && std::fabs(b - 12.0 * k) <= tolerance;
    const bool away = std::fabs(b) > tolerance;

    if (m_pendingCount > 0) {
        if (away && !(octaveJump && k == m_pendingK)) {
            // A different move: what was held was no octave error after all.
            if (m_anchorStable)
                unfoldPending();
            m_pendingCount = 0;
            setAnchor(false, x);
            return x;
        }
        if (away && m_hold < maxHold) {
            m_hold += 1;
            Q_ASSERT(m_pendingCount < maxHold);
            m_pending[static_cast<std::size_t>(m_pendingCount++)] = x;
            return m_anchorStable ? x - 12.0 * k : x;
        }
        if (away) {
            // The jump persisted: it was sung.
            if (m_anchorStable) {
                unfoldPending();
            } else if (m_anchorFresh && m_pendingCount == 2) {
                // The phrase began an octave off; the held frames were right, so its first frame
                // moves into their octave.
                edit(3, *m_anchor + 12.0 * m_pendingK);
            }
            m_pendingCount = 0;
            setAnchor(true, x);
            return x;
        }
        // Back at the anchor: the held frames were a blip. Under a stable anchor they were
        // stored folded already.
        if (!m_anchorStable)
            foldPending();
        m_pendingCount = 0;
        setAnchor(true, x);
        return x;
    }

    if (octaveJump && m_hold < maxHold) {
        m_hold += 1;
        m_pending[0] = x;
        m_pendingCount = 1;
        m_pendingK = k;
        return m_anchorStable ? x - 12.0 * k : x;
    }
    setAnchor(!away, x);
    return x;
}

void OctaveGuard::miss() {
    m_editCount = 0;
    if (!m_anchor)
        return;
    m_misses += 1;
    if (m_misses >= 2) {
        endPhrase();
        return;
    }
    m_hold += 1;
    if (m_pendingCount > 0 && m_hold > maxHold) {
        // Held through a silent frame as well: the jump is taken as real.
        if (m_anchorStable)
            unfoldPending();
        setAnchor(m_pendingCount > 1, m_pending[static_cast<std::size_t>(m_pendingCount - 1)]);
        m_pendingCount = 0;
        m_hold = 1;
    }
}

void OctaveGuard::gap() {
    m_editCount = 0;
    endPhrase();
}

void OctaveGuard::setAnchor(bool stable, double x) {
    m_anchor = x;
    m_anchorStable = stable;
    m_anchorFresh = false;
    m_hold = 0;
}

void OctaveGuard::endPhrase() {
    m_anchor.reset();
    m_anchorStable = false;
    m_anchorFresh = false;
    m_pendingCount = 0;
    m_hold = 0;
    m_misses = 0;
}

void OctaveGuard::edit(int back, double midi) {
    if (m_editCount >= static_cast<int>(m_editBack.size()))
        return;
    m_editBack[static_cast<std::size_t>(m_editCount)] = back;
    m_editMidi[static_cast<std::size_t>(m_editCount)] = midi;
    ++m_editCount;
}

void OctaveGuard::foldPending() {
    for (int i = 0; i < m_pendingCount; ++i)
        edit(m_pendingCount - i, m_pending[static_cast<std::size_t>(i)] - 12.0 * m_pendingK);
}

void OctaveGuard::unfoldPending() {
    for (int i = 0; i < m_pendingCount; ++i)
        edit(m_pendingCount - i, m_pending[static_cast<std::size_t>(i)]);
}

} // namespace kiv
