#pragma once

#include <QByteArray>
#include <QString>

#include <span>

namespace kiv {

// One note to write, in ticks at 480 per quarter note.
struct MidiNote {
    int key; // MIDI note number; written with its top bit cleared (130 -> 2)
    int startTick;
    int endTick; // notes with endTick <= startTick are left out
};

// The writer of the project's vocal part: a minimal one-track Standard MIDI File that
// MidiParser::parse reads back exactly. Format 0, 480 ticks per quarter, one tempo, one track
// name (UTF-8), channel 0, note-ons of velocity 100 and note-offs of velocity 0, no running status.
namespace MidiWriter {

// The file's bytes. `bpm` of 0 or less (or NaN) writes 120; the tempo is clamped to the 24 bits
// of a set-tempo event (1 to 16,777,215 microseconds per quarter), so a tempo below about 3.6 bpm
// or far above any real one is written at that bound instead of wrapping. At equal ticks every
// note-off precedes every note-on; note-ons (and note-offs) of one tick keep the order of `notes`.
// Synchronous, any thread; no failure of its own.
QByteArray build(std::span<const MidiNote> notes, double bpm,
                 const QString& trackName = QStringLiteral("Vocal"));

} // namespace MidiWriter

} // namespace kiv
