#pragma once

#include "core/music/noteevent.h"

#include <QString>

#include <optional>
#include <utility>

namespace kiv::testing {

// A note from `start` to `end` seconds, with its syllable when given and the flags false, as
// every producer of notes makes them.
inline NoteEvent note(int midi, double start, double end, std::optional<QString> syllable = std::nullopt) {
    NoteEvent n;
    n.midi = midi;
    n.start = start;
    n.end = end;
    n.syllable = std::move(syllable);
    return n;
}

// The same note as accompaniment: not sung, so neither judged nor labelled.
inline NoteEvent accompaniment(int midi, double start, double end) {
    NoteEvent n = note(midi, start, end);
    n.notSung = true;
    return n;
}

} // namespace kiv::testing
