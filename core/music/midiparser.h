#pragma once

#include "core/base/usererror.h"
#include "core/music/noteevent.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace kiv {

// A Standard MIDI File that cannot be read as a song. Its message is one of the finished Russian
// texts of MidiParser (no MThd header, SMPTE timing, no notes, a zero time division).
class FormatException : public UserError {
public:
    using UserError::UserError;
};

// The vocal part of a MIDI file: the notes of the one chosen track, in seconds.
struct ParsedSong {
    // Sorted by start, then by pitch (the editor's order); notes equal in both keep the order in
    // which they ended in the file. Syllable charts are laid onto notes by this order, so every
    // reader of a song must keep it. Every flag false, `cents` 0, no syllable.
    QList<NoteEvent> notes;
    QString trackName;   // the track's name, or "Track N" with its chunk number (from 1)
    int minMidi = 127;   // lowest note; 127 without notes
    int maxMidi = 0;     // highest note; 0 without notes
    double duration = 0; // seconds, the latest note end; 0 without notes
    double bpm = 120;    // quarter notes per minute at tick 0 (120 when no tempo is set there);
                         // 0 when that tempo is 0 microseconds per quarter
};

// The reader of Standard MIDI Files, as lenient as the phone app's: only the header's track count
// and time division are trusted, chunks are walked by their own lengths, notes pair by key
// number alone (across channels), and notes of 20 ms or less are dropped.
namespace MidiParser {

// Parses the bytes of a whole file. Synchronous, any thread.
// Throws FormatException for a file that is not MIDI, uses SMPTE timing, has a time division of
// 0 or holds no completed note; throws std::out_of_range (no Russian message) when the data ends
// inside an event.
ParsedSong parse(QByteArrayView bytes);

// The names of the tracks that hold notes besides the one `parse` takes as the part, in the
// file's order, as `ParsedSong::trackName` names a track: what a file holding the part alone
// would lack. Throws as `parse` does.
QStringList otherNoteTracks(QByteArrayView bytes);

} // namespace MidiParser

// Windows-1251 to text: bytes below 0x80 are themselves, 0xC0..0xFF are А..я, 0x80..0xBF follow
// the published table; the undefined byte 0x98 becomes U+FFFD. Used for track names that are not
// valid UTF-8.
QString decodeCp1251(QByteArrayView bytes);

} // namespace kiv
