#pragma once

#include "core/music/midiparser.h"
#include "features/deskeditor/document/deskproject.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

// The song as the phone will see it, and what the project's audio tracks are by their names.
// The trial run, the send flow and the octave check share these, so that all three judge a
// project by the same rules. Pure functions of their arguments (pickVocalTrack also asks the
// file system whether a track's file exists); they run on the thread that owns the project.
namespace kiv {

// A trial run of the part in the practice screen: the song as the phone reads it back, with what
// the practice screen is opened with.
struct DeskTrial {
    QString title;                      // the practice screen's title
    QString songId;                     // "desk:" and the file stem (or the folder name)
    ParsedSong song;                    // read back from the project's artifacts; never without notes
    double speed = 1;                   // the requested speed within 0.1..1.5
    double requestedSpeed = 1;          // the speed as requested
    int transpose = 0;                  // semitones, as requested
    double tempoScale = 1;              // the read-back MIDI tempo / the text file's, when both are known
    double noteOffsetSec = 0;           // the text file's note offset
    std::optional<double> txtBpm;       // the text file's tempo, when above 0
    std::optional<QString> lyrics;      // the text file's lyrics, none when blank
    std::shared_ptr<DeskTrack> backing; // the track played as backing; none: the guide alone
    std::optional<QString> backingNote; // a notice about the choice of backing
    std::optional<QString> lostNotes;   // the warning about notes the phone does not read

    // The phone's reading of the three song files: the MIDI read by MidiParser::parse (which
    // drops notes of 20 ms or less and pairs overlapping notes of one pitch into one), then the
    // chart's tokens laid onto the notes that survived, token i on note i. Throws the readers'
    // errors unchanged: FormatException (also when the part has no note at all) and
    // std::out_of_range for a MIDI file cut inside an event.
    static ParsedSong parseArtifacts(const DeskArtifacts& artifacts);

    // A trial of `project` at `transpose` semitones and `speed`: its artifacts read back as the
    // phone reads them, the text file's header and lyrics, the backing picked from its tracks
    // (pickTrialBacking) and the warning about lost notes. Throws DeskProjectError when the
    // artifacts cannot be built (a syllable the phone would read on another note),
    // FormatException when no note survives the reading back, and the readers' errors unchanged.
    static DeskTrial fromProject(const DeskProject& project, int transpose, double speed);
};

// The backing of a trial: of the tracks that are not muted and whose file exists, the first
// backing-named one, else the first that is not voice-named, else the first; with a notice when
// there was a choice, or when no candidate's file exists.
std::pair<std::optional<QString>, std::shared_ptr<DeskTrack>> pickTrialBacking(const DeskTracks& tracks);

// The warning shown when the phone will read fewer notes than the project holds, naming the bars
// of the notes that are to blame (one that starts under an earlier note of the same pitch, or
// one of 20 ms or less), and saying so when the song files leave notes out (one of no length, or
// one that ends by tick 0); nothing when the phone reads them all. `readBack` is the project's
// artifacts read back by DeskTrial::parseArtifacts.
std::optional<QString> lostNotesNote(const DeskProject& project, const ParsedSong& readBack);

// The track-name patterns, matched against a track's name and its file's name, both in lower
// case: `voice` names what sounds like the voice (the sung original included), `isolatedVoice`
// only a recording of the voice alone, `backing` what is meant to be sung over.
enum class DeskNamePattern { voice, isolatedVoice, backing };

// Whether the pattern matches the track's `name` or the file name of its `path` (after the last
// "/" or "\", extension included).
bool deskNamed(const DeskTrack& track, DeskNamePattern pattern);

// The isolated vocal recording that the octave check listens to: the first track, muted or not,
// that is not backing-named, is named as an isolated voice and whose file exists. Null when there
// is none.
std::shared_ptr<DeskTrack> pickVocalTrack(const DeskTracks& tracks);

// Whether a track sounds like the voice: not backing-named and voice-named. The send flow gives
// such a track the vocal role and leaves it out by default.
bool deskLooksLikeVoice(const DeskTrack& track);

} // namespace kiv
