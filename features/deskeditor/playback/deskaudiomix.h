#pragma once

#include "core/audio/guideinstrument.h"
#include "core/audio/synthrenderer.h"
#include "core/music/noteevent.h"

#include <QByteArray>

#include <span>
#include <vector>

namespace kiv {

// The editor's guide between renders: the unlimited sum of the last guide's notes, so that after
// an edit of a few notes only the samples it touched are mixed again, and only the notes that
// sound there are rendered. Each answer is the file SynthRenderer::renderWav(notes, instrument)
// makes, byte for byte, at the default speed and tail.
//
// Memory: the sum is 4 bytes per sample, 42 MB for a 4-minute guide.
//
// Threads: used by one thread at a time (the guide render's background computation); the
// engine hands it from one render to the next.
class DeskGuideMix {
public:
    // The guide of `notes`. Throws as renderWav does; the kept sum is then dropped, so the next
    // render starts afresh.
    QByteArray render(std::span<const NoteEvent> notes, GuideInstrument instrument);

private:
    QByteArray renderAll(std::span<const NoteEvent> notes, std::int64_t length);
    QByteArray renderEdit(std::span<const NoteEvent> notes, std::int64_t length);
    void forget();

    bool m_valid = false;
    GuideInstrument m_instrument = GuideInstrument::piano;
    std::vector<NoteEvent> m_notes; // the notes of m_sum, in their order
    std::vector<float> m_sum;       // guideLength(m_notes) samples
};

} // namespace kiv
