#pragma once

#include "core/audio/octavecheck.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Every user text of the octave check of the vocal track: the verdict dialog's body with its
// optional action, the notice before a trial run, the wait dialog's line, and the octave words
// that the editor's octave shift shares. `trackName` is the vocal track's display name. Pure.
namespace kiv {

// The verdict dialog: its body, and the label of the button that shifts all notes (for a shift
// verdict only).
struct OctaveDialogText {
    QString text;
    std::optional<QString> action;

    bool operator==(const OctaveDialogText&) const = default;
};

// The octaves of a shift by `k` octaves: "октаву" for one up or down, "две октавы" otherwise
// (the check shifts by one or two).
QString octavesWord(int k);

// "n ноте" when n ends in 1 but not in 11, else "n нотах": "в 21 ноте", "в 11 нотах".
QString octaveInNotes(int n);

// "Слушаем вокал «name»… Обычно это 5–15 с."
QString octaveWaitText(const QString& trackName);

// The one-line notice before a trial run: present for a shift verdict only.
std::optional<QString> octaveTestNotice(const OctaveVerdict& verdict, const QString& trackName);

// The dialog for `verdict`; `offBars` are the bars of the notes found in another octave, in
// ascending order (deskOctaveOffBars), named by a mixed verdict.
OctaveDialogText octaveDialogText(const OctaveVerdict& verdict, const std::vector<std::int64_t>& offBars,
                                  const QString& trackName);

} // namespace kiv
