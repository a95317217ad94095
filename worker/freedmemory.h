#pragma once

namespace kiv::worker {

// Arrays of a whole track come and go in an export one after another (the analysis signal, each
// channel's input or intermediate result). Freed blocks stay with the process from here on, so
// that the next one lands on pages already mapped: the first touch of fresh pages can cost more
// than the work on them. The process ends with its job, which gives everything back.
void keepFreedMemory();

} // namespace kiv::worker
