#pragma once

#include "core/music/noteevent.h"

#include <cstdint>
#include <vector>

// What the guide benchmarks render: a 4-minute sung part of 1000 notes, one every 0.24 s,
// mostly detached, some legato into the next, over two octaves and a half. The same notes on
// every run.
namespace kiv::bench {

constexpr int kPartNotes = 1000;
constexpr double kPartSec = 240;

inline std::vector<NoteEvent> fourMinutePart() {
    std::vector<NoteEvent> notes;
    std::uint32_t seed = 2024;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % std::uint32_t(range));
    };
    const double slot = kPartSec / kPartNotes;
    for (int i = 0; i < kPartNotes; ++i) {
        NoteEvent note;
        note.midi = 48 + next(30);
        note.start = i * slot;
        note.end = note.start + slot * (0.5 + next(60) / 100.0);
        notes.push_back(note);
    }
    return notes;
}

} // namespace kiv::bench
