#pragma once

#include "core/audio/guideinstrument.h"
#include "core/music/noteevent.h"

#include <QByteArray>

#include <vector>

namespace kiv::testing {

// The guide render written out plainly: one note after another, one sample after another, every
// oscillator through std::sin, into a float buffer, then the limiter and the 16-bit encoding, with
// its own header code. SynthRenderer::renderWav must give the same file, byte for byte. The
// benchmark measures the real renderer against it.
QByteArray referenceRenderWav(const std::vector<NoteEvent>& notes, GuideInstrument instrument,
                              double speed = 1.0, double tailSec = 0.3);

} // namespace kiv::testing
