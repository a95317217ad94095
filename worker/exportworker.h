#pragma once

#include "worker/workerprotocol.h"

namespace kiv::worker {

// "export": bakes a key and a tempo into a decoded track. Arguments: the input WAV, the output
// WAV, the semitones, the tempo factor and the marker path. Answers ["done", gainDb, frames,
// sample rate, channels], ["cancelled"] or ["err", text]; a partly written output is deleted.
// The input is read here, from disk, and never deleted.
void exportWorker(const Json& arguments, const Send& send);

} // namespace kiv::worker
