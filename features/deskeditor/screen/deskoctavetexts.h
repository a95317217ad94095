#pragma once

#include <QString>

namespace kiv {

// The octaves of a shift by `k` octaves, as the editor's texts name them: "октаву" for one up or
// down, "две октавы" otherwise (the octave check shifts by one or two).
QString octavesWord(int k);

} // namespace kiv
