#pragma once

#include "worker/workerprotocol.h"

namespace kiv::worker {

// "send": packs a song. Arguments: the output path, the marker path, the head (the manifest's
// JSON), the parts (KivWire) and the time in milliseconds since the epoch that every entry
// carries, as local time. Answers ["done"], ["cancelled"] or ["err", text]; on failure the
// partly written output is deleted first.
void sendWorker(const Json& arguments, const Send& send);

} // namespace kiv::worker
