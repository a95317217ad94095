#pragma once

#include "core/music/noteevent.h"

#include <QString>

#include <optional>
#include <span>

namespace kiv {

// The syllable the practice screen's banner shows: the one to sing now, or the next one.
struct SingCue {
    QString text;          // trimmed; never empty or "-"
    bool upcoming = false; // the syllable's note has not started yet

    bool operator==(const SingCue&) const = default;
};

// A syllable trimmed of Unicode white space, or nothing when that leaves it empty or "-" (a
// continuation) or there is no syllable.
std::optional<QString> cueText(const std::optional<QString>& syllable);

// The cue at note time `t` (seconds) for `notes` sorted by start: the syllable of the note
// sounding now; inside a held continuation, or within `gap` seconds after a sung line, the
// syllable the line carries; otherwise the next syllable to come, marked upcoming. `gap` is the
// longest silence that still joins two notes into one line. Notes flagged not sung or silent
// carry no cue. Each walk looks at no more than 512 notes. Pure, any thread.
std::optional<SingCue> singCueAt(std::span<const NoteEvent> notes, double t, double gap);

} // namespace kiv
