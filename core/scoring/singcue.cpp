#include "singcue.h"

#include <algorithm>

namespace kiv {

namespace {

// No walk over the notes goes further than this, so a long stretch of accompaniment or silent
// notes costs a bounded amount per frame.
constexpr std::size_t kMaxWalk = 512;

} // namespace

std::optional<QString> cueText(const std::optional<QString>& syllable) {
    if (!syllable)
        return std::nullopt;
    // QString::trimmed takes away every Unicode white space character (no-break and ideographic
    // spaces too), not only ASCII blanks.
    QString text = syllable->trimmed();
    if (text.isEmpty() || text == QLatin1String("-"))
        return std::nullopt;
    return text;
}

std::optional<SingCue> singCueAt(std::span<const NoteEvent> notes, double t, double gap) {
    if (notes.empty())
        return std::nullopt;
    // Every note before this one has started at or before t.
    const std::size_t firstAfter = static_cast<std::size_t>(
        std::partition_point(notes.begin(), notes.end(), [t](const NoteEvent& n) { return n.start <= t; }) -
        notes.begin());

    // The current note: the last started one that is sung and sounds.
    std::optional<std::size_t> current;
    bool passedNotSung = false;
    for (std::size_t i = firstAfter, examined = 0; i > 0 && examined < kMaxWalk; --i, ++examined) {
        const NoteEvent& note = notes[i - 1];
        if (note.notSung) {
            passedNotSung = true;
            continue;
        }
        if (note.silent)
            continue;
        current = i - 1;
        break;
    }

    if (current) {
        const NoteEvent& now = notes[*current];
        if (t < now.end)
            if (std::optional<QString> text = cueText(now.syllable))
                return SingCue{*text, false};
        // Inside a continuation, or just after a line: the syllable the line carries. An
        // accompaniment note in between ends the line.
        if (!passedNotSung && (t < now.end || t - now.end < gap)) {
            // A silent note is not visited: it neither carries the line nor breaks it, so the
            // silence is measured between the sung notes on either side of it.
            const NoteEvent* later = nullptr;
            for (std::size_t i = *current + 1, walked = 0; i > 0 && walked < kMaxWalk; --i, ++walked) {
                const NoteEvent& note = notes[i - 1];
                if (note.notSung)
                    break;
                if (note.silent)
                    continue;
                if (later && later->start - note.end >= gap)
                    break;
                if (std::optional<QString> text = cueText(note.syllable))
                    return SingCue{*text, false};
                later = &note;
            }
        }
    }

    // A walk back that found nothing still leaves the next syllable to come.
    for (std::size_t i = firstAfter, walked = 0; i < notes.size() && walked < kMaxWalk; ++i, ++walked) {
        const NoteEvent& note = notes[i];
        if (note.notSung || note.silent)
            continue;
        if (std::optional<QString> text = cueText(note.syllable))
            return SingCue{*text, true};
    }
    return std::nullopt;
}

} // namespace kiv
