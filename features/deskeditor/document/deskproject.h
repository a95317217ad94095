#pragma once

#include "core/base/json.h"
#include "core/base/usererror.h"
#include "core/music/midiparser.h"
#include "core/music/noteevent.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The editor's document: one song project with its vocal part in ticks, header values, lyrics,
// audio tracks and playback choices, and its project folder (project.json, the part as MIDI, the
// text and chart files, the "audio" copies).
//
// Identity. The editor keeps its selection of notes by identity and hands the very track objects
// to the playback engine, which writes volume and mute back into them. So notes and tracks live
// in lists of std::shared_ptr: an object keeps its identity however the list is reordered,
// filtered or sorted (`sortedNotes` hands out the same objects, and writing through them writes
// the project), and a note that an edit removes from the project stays valid for whoever still
// holds it (a selection, a drag, the engine), so no pointer ever dangles. The lists never hold
// null. Undo copies note values, never pointers.
//
// A project is move-only: a copy would share every note and track object with the original, and
// an edit of one would silently show in the other.
//
// Threads and waiting. Everything here runs on the thread that owns the project (the event loop).
// Opening is small local file work and a plain synchronous function that throws. Saving copies
// tracks of hundreds of megabytes and flushes every file to disk, so both saves are tasks whose
// file work runs on the global thread pool while the event loop turns; the project is read and
// changed only on the event loop, between their waits. Failures for the user throw
// DeskProjectError with a finished Russian message (the MIDI reader's FormatException passes
// through unchanged).
namespace kiv {

// Time base of the editor: 480 ticks per quarter note, a grid cell is a sixteenth, a bar is 4/4.
inline constexpr int kTicksPerQuarter = 480;
inline constexpr int kTicksPerCell = 120;
inline constexpr int kTicksPerBar = 1920;
// The editor's pitch rows, C2 to C6.
inline constexpr int kLowestDeskMidi = 36;
inline constexpr int kHighestDeskMidi = 84;

// A project or song folder that cannot be opened or saved; the message is lower-case Russian
// that reads after the screen's lead-in ("Не удалось открыть папку: ", "Не удалось сохранить: ").
class DeskProjectError : public UserError {
public:
    using UserError::UserError;
};

// One note of the vocal part. A plain mutable record.
struct DeskNote {
    std::int64_t midi = 60;            // MIDI note number as drawn; values outside 36..84 are kept
    std::int64_t startTick = 0;        // from the start of the part
    std::int64_t durationTicks = 480;  // at least 1 in every note this system makes
    std::optional<QString> syllable{}; // as typed (not trimmed); "-" holds the previous syllable

    // A quarter note at `cell` x 120 ticks, without syllable: what a double click draws.
    static DeskNote atCell(std::int64_t midi, std::int64_t cell);

    // One element of project.json's "notes". Throws DeskProjectError on a value of the wrong type.
    static DeskNote fromJson(const Json& object);
    Json toJson() const;

    bool operator==(const DeskNote&) const = default;
};

// One audio track of the project.
struct DeskTrack {
    QString path{};      // the audio file; absolute where this system composes it, "/" separators
    QString name{};      // display name
    double volume = 0.8; // 0..1 as the editor sets it
    bool muted = false;

    // Whether `path` is an existing local file: an absolute path of a regular file. A path from a
    // project file reaches no player or decoder unless this holds (a relative path would be read
    // against whatever the working folder happens to be, a URL is no file of ours).
    bool fileExists() const;

    static DeskTrack fromJson(const Json& object);
    Json toJson() const;

    bool operator==(const DeskTrack&) const = default;
};

using DeskNotes = QList<std::shared_ptr<DeskNote>>;
using DeskTracks = QList<std::shared_ptr<DeskTrack>>;

// The three song files of a project as they are written into its folder.
struct DeskArtifacts {
    QByteArray midiBytes{}; // the part as a Standard MIDI File
    QString songText{};     // header and lyrics (stem + ".txt")
    QString chartText{};    // one syllable token per note (stem + "chart.txt")
};

// How a save puts one file in place. The default is core/base's writeFileReplacing (a failed save
// leaves the previous file whole), failing with DeskProjectError that says why; tests substitute
// one that fails part-way.
using DeskFileWriter = std::function<void(const QString& path, const QByteArray& bytes)>;
void deskWriteFileReplacing(const QString& path, const QByteArray& bytes);
// Called on the event loop at the moment a save takes the project's content for its files: the
// files hold the project as it was then, whatever is edited while they are written.
using DeskSaveTaken = std::function<void()>;

// What one file of a project folder held when this window last read or wrote it, so that a save
// can tell whether another window or program wrote the file since: its size and a digest of its
// bytes (a file touched but not changed counts as the same). No digest: there was no file.
struct DeskFileStamp {
    std::optional<QByteArray> digest{};
    qint64 size = 0;

    // The file as it is now (one that cannot be read counts as missing).
    static DeskFileStamp ofFile(const QString& path);
    // A file holding `bytes`.
    static DeskFileStamp ofBytes(QByteArrayView bytes);

    bool operator==(const DeskFileStamp&) const = default;
};

// The names of the three song files of a stem in one folder.
struct DeskSongFiles {
    QString midi;  // the part
    QString text;  // header and lyrics
    QString chart; // one syllable token per note
};

// Keeps DeskProject an aggregate (so that it is made with designated initialisers, the named
// parameters of its constructor) while refusing copies; see the note on identity above.
struct DeskMoveOnly {
    DeskMoveOnly() = default;
    DeskMoveOnly(DeskMoveOnly&&) = default;
    DeskMoveOnly& operator=(DeskMoveOnly&&) = default;
    DeskMoveOnly(const DeskMoveOnly&) = delete;
    DeskMoveOnly& operator=(const DeskMoveOnly&) = delete;
};

// The document itself. The editor changes its fields directly; there is no change notification.
// Made with all defaults it is a new empty project.
struct DeskProject {
    QString artist{};
    QString title = QStringLiteral("Новый проект");
    double bpm = 120; // quarter notes per minute; every writer keeps it above 0, see secPerTick
    std::optional<double> headerBpm{};     // legacy value, only between reading and the end of fromJson
    int offsetMs = 0;                      // audio time of tick 0 in ms (the editor keeps -5000..5000)
    QString lyrics{};                      // plain lyrics
    std::optional<QString> lyricsMarkup{}; // lyrics with syllable markup as last applied
    DeskNotes notes{};                     // in no particular order; sortedNotes gives the order
    DeskTracks tracks{};                   // in the order of the tracks panel
    double speed = 1;                      // playback tempo factor
    int transpose = 0;                     // semitones of playback; never applied to the stored notes
    std::optional<QString> dir{};          // the project folder; none until opened or saved; not stored
    std::optional<QString> fileStem{};     // stem of the song files in `dir`
    std::optional<int> chartTokenCount{};  // tokens of the chart read by openFolder; not stored
    std::optional<QString> uid{};          // package identity, made by the first send
    int rev = 0;                           // send revision
    // The song files and project.json of `dir` as this window last read or wrote them, by path;
    // not stored.
    QHash<QString, DeskFileStamp> diskStamps{};
    [[no_unique_address]] DeskMoveOnly moveOnly = {};

    // --- project.json ---------------------------------------------------------------------

    // Opens a project.json: reads it (UTF-8, a JSON object), takes its folder as `dir`, and
    // relinks tracks whose file is gone to a file of the same name in `dir` or `dir`/audio.
    // Throws DeskProjectError; nothing is partly opened.
    static DeskProject open(const QString& projectJsonPath);

    // The mapping of project.json (version 2, read leniently: any version, legacy keys). A stem
    // that could lead out of the folder (a separator, "." or "..", blank) becomes "song".
    // Throws DeskProjectError on a value of the wrong type.
    static DeskProject fromJson(const Json& object, const std::optional<QString>& folder);
    Json toJson() const;
    // The bytes of project.json: toJson with a two-space indent, UTF-8 without byte-order mark.
    QByteArray toJsonBytes() const;

    // --- queries --------------------------------------------------------------------------

    // The same note objects ordered by start tick, then pitch; notes equal in both keep their
    // list order.
    DeskNotes sortedNotes() const;
    // One event per note in seconds (offsetMs not added), pitch + `transposition`, sorted by start.
    QList<NoteEvent> toNoteEvents(int transposition) const;
    // Notes whose syllable is absent or blank.
    int notesWithoutSyllable() const;
    // 60 / bpm / 480. A tempo that is not a positive finite number (only a hand-edited
    // project.json holds one) counts as 120 here, so that no time computation divides by it.
    double secPerTick() const;
    // Seconds of one grid cell.
    double secPerCell() const;
    // Whether every note moved by `semitones` stays within the editor's rows 36..84.
    static bool fitsAfterShift(const DeskNotes& notes, int semitones);

    // --- song folders and saving ----------------------------------------------------------

    // A project from a song folder (a project.json there wins); see deskfolder.cpp.
    // Throws DeskProjectError or the MIDI reader's FormatException.
    static DeskProject openFolder(const QString& folder);
    // Replaces all notes by those of a parsed MIDI file, taking its tempo when it has one.
    void loadFromParsed(const ParsedSong& song);
    // The three song files of the project as it is now. The MIDI file and the chart hold the
    // notes of notesInSongFiles. Throws DeskProjectError, naming the notes, when the phone would
    // read a syllable back on another note (one with white space or a line break inside, or one
    // that begins with "#" and would open the chart): every save, the trial and the send build
    // their files here, so none of them writes such a chart.
    DeskArtifacts buildArtifacts() const;
    // The notes that the song files hold, in sortedNotes order: those the MIDI writer keeps (a
    // note that ends by tick 0, or of no length, is in neither the MIDI file nor the chart).
    DeskNotes notesInSongFiles() const;
    // Name of a new project folder: "artist - title" made safe for file systems.
    QString folderName() const;
    // Saves into parent/folderName (created when missing), copying the tracks into its "audio"
    // folder, which must not be a link; sets `dir` and `fileStem` (default "song") before
    // writing, and each track's path once its copy is done. Returns the path of the written
    // project.json. A refusal known before writing (the song files' build, or what the writer
    // would refuse of any of the four files: a write-protected file, a name too long) comes
    // before any track is copied and changes no file. Throws DeskProjectError; `dir`,
    // `fileStem` and the tracks' paths are then
    // what they were before (what was written stays on disk), so that the project goes on naming
    // the folder that holds it rather than one that may lack its audio. The file work runs on the
    // global thread pool (`write` is called there) while the event loop turns; the caller keeps
    // the project alive until the task ends.
    QCoro::Task<QString> saveTo(QString parent, DeskFileWriter write = deskWriteFileReplacing,
                                DeskSaveTaken taken = {});
    // The song files that a save writes into `folder` for `stem`: the ones there that the song
    // was read from, so that a save replaces them rather than leaving them stale beside new ones.
    // The MIDI file is stem + ".mid" in any case ("Song.MID"), or the folder's MIDI file whose
    // stem could name no saved file and was read as `stem` (".mid", read as "song"); its text
    // and chart are then those of its own stem (".txt", "chart.txt"). Else stem + ".mid",
    // ".txt" and "chart.txt".
    static DeskSongFiles songFiles(const QString& folder, const QString& stem);
    // The tracks of a MIDI file that hold notes, other than the one the reader takes as the part,
    // by name ("Track N" for a track without one, N its chunk number): what a save that writes
    // the part alone over that file drops. Empty for a file that cannot be read as a song.
    static QStringList otherNoteTracks(QByteArrayView midiBytes);
    // Records the song files and project.json of `dir` as they are now (see diskStamps): what
    // opening read.
    void stampFolderFiles();
    // The files that a save in place writes over (the song files and project.json, by name)
    // which another window or program wrote since this window last read or wrote them; files
    // this window never saw are not counted. Reads the files; small work on the calling thread.
    QStringList filesChangedOnDisk() const;
    // The folder and the stem of the song files that saveTo(parent) writes, as it chooses them now.
    QString saveToFolder(const QString& parent) const;
    QString saveToStem() const;
    // Whether saveTo(parent) would write over another project's files: its folder exists, is not
    // this project's own folder, and holds a project.json or a song file of the stem.
    bool saveToReplacesFiles(const QString& parent) const;
    // Rewrites the song files and project.json in `dir`; tracks are not touched. Needs `dir`
    // and `fileStem`. Returns the path of project.json. Throws DeskProjectError; a refusal known
    // before writing, as for saveTo, changes no file. Runs as saveTo.
    QCoro::Task<QString> saveInPlace(DeskFileWriter write = deskWriteFileReplacing, DeskSaveTaken taken = {});
};

} // namespace kiv
