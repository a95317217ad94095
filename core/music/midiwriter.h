#pragma once

#include <QByteArray>
#include <QString>

#include <span>

namespace kiv {

// One note to write, in ticks at 480 per quarter note.
struct MidiNote {
    int key; // MIDI note number; written with its top bit cleared (130 -> 2)
    int startTick;
    int endTick; // see MidiWriter::holds: some notes are left out
};

// The writer of the project's vocal part: a minimal one-track Standard MIDI File that
// MidiParser::parse reads back exactly. Format 0, 480 ticks per quarter, one tempo, one track
// name (UTF-8), channel 0, note-ons of velocity 100 and note-offs of velocity 0, no running status.
namespace MidiWriter {

// Whether the file holds `note`. A file has no time before its start, so a note from before tick 0
// (a hand-edited project) sounds from 0; one that ends by then, and one of no length, is left out.
// Whatever else writes a song beside the MIDI file (its syllable chart) leaves out the same notes,
// so that each token stays on its own note.
bool holds(const MidiNote& note);

// The file's bytes, with the notes it holds. `bpm` of 0 or less (or NaN) writes 120; the tempo is clamped to
// the 24 bits of a set-tempo event (1 to 16,777,215 microseconds per quarter), so a tempo below about 3.6 bpm
// or far above any real one is written at that bound instead of wrapping. At equal ticks every
// note-off precedes every note-on; note-ons (and note-offs) of one tick keep the order of `notes`.
// Synchronous, any thread; no failure of its own.
QByteArray build(std::span<const MidiNote> notes, double bpm,
                 const QString& trackName = QStringLiteral("Vocal"));

} // namespace MidiWriter

} // namespace kiv
