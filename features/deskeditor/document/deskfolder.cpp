// Song folders in and project folders out: the import of a song folder, the three song files
// of a project (MIDI, header-and-lyrics text, syllable chart) and the two saves.

#include "core/base/filenames.h"
#include "core/base/numbers.h"
#include "core/music/midiwriter.h"
#include "core/music/pluralru.h"
#include "core/music/songchart.h"
#include "core/music/songmeta.h"
#include "core/music/songspace.h"
#include "deskproject.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/document/desknumbers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <array>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kiv {

namespace {

const QString kUntitled = QStringLiteral("Без названия");
// The file name of a track whose path ends in no usable name ("x/..", "x/").
const QString kTrackFileFallback = QStringLiteral("track");
const QString kProjectJson = QStringLiteral("project.json");
const QString kAudioFolder = QStringLiteral("audio");
const QString kChartSuffix = QStringLiteral("chart.txt");

// The MIDI import never makes a note shorter than a tick, nor one longer than 2^22 ticks
// (about 36 minutes at 120 bpm), whatever the file says.
constexpr std::int64_t kMaxImportedTicks = 4194304;
// A MIDI file begins with its header chunk: "MThd", its length, format, track count and time
// division, 14 bytes.
constexpr qsizetype kMidiHeaderBytes = 14;
// A chart line holds this many tokens, so that a long part stays readable in a text editor.
constexpr int kChartTokensPerLine = 16;

constexpr std::array kAudioExtensions = {".mp3", ".wav", ".m4a", ".ogg", ".flac"};

QFileInfoList filesIn(const QString& folder) {
    // The file system's own order: the first MIDI file found is the one a user of the phone app
    // would get too, so nothing is sorted.
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted);
}

const QFileInfo* fileNamed(const QFileInfoList& files, const QString& name) {
    for (const QFileInfo& file : files)
        if (file.fileName() == name)
            return &file;
    return nullptr;
}

// The audio files of one folder as tracks, in listing order.
void appendAudioTracks(const QString& folder, DeskTracks& tracks) {
    for (const QFileInfo& file : filesIn(folder)) {
        const QString name = file.fileName();
        for (const char* extension : kAudioExtensions) {
            if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) {
                tracks.append(std::make_shared<DeskTrack>(DeskTrack{
                    .path = folder + u'/' + name,
                    .name = name.chopped(static_cast<qsizetype>(qstrlen(extension))),
                }));
                break;
            }
        }
    }
}

QString songText(const DeskProject& project) {
    // Artist and title as stored, but on one line each: a line break inside one (a pasted one, or
    // one in a hand-edited project.json) would end the header there, and the phone would read the
    // rest of it, tempo and offset included, as lyrics. The tempo always with two decimals and a
    // point.
    return u'#' + withoutLineBreaks(project.artist) + u'\n' + u'#' + withoutLineBreaks(project.title) +
           u'\n' + u'#' + fixedPoint(project.bpm, 2) + u'\n' + u'#' + QString::number(project.offsetMs) +
           QStringLiteral("\n\n") + project.lyrics;
}

// A chart line whose first token begins with "#" is a comment to every reader, and the phone
// would lose its tokens and give every later note the syllable of a note further on. So a line
// never begins with such a token: where the 16th token would end a line and the next one begins
// with "#", the line goes on until a token that does not. Charts without such syllables keep
// exactly 16 tokens a line. The first token opens the first line whatever it is, so a chart that
// would begin with one is never written (see buildArtifacts).
QString chartText(const QStringList& tokens) {
    QString text = QStringLiteral("# Чарт слогов: один токен = одна нота. \"-\" = распев.\n# нот: %1 "
                                  "(совпадает по построению)\n\n")
                       .arg(tokens.size());
    int onLine = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        text += tokens[i];
        ++onLine;
        const bool nextOpensAComment = i + 1 < tokens.size() && tokens[i + 1].startsWith(u'#');
        if (onLine >= kChartTokensPerLine && !nextOpensAComment) {
            text += u'\n';
            onLine = 0;
        } else {
            text += u' ';
        }
    }
    return text;
}

// A note whose syllable the chart cannot hold so that the phone reads it back on that note.
struct MisreadSyllable {
    qsizetype number; // in time order, from 1, as the user counts the notes
    std::int64_t bar; // from 1
    QString token;    // as the chart would hold it
    SongRepository::ChartTokenFault fault;
};

// The splitting syllables named in the refusal; the rest are counted.
constexpr std::size_t kMisreadNamed = 3;

QString namedNote(const MisreadSyllable& note) {
    return QStringLiteral("нота %1 (такт %2) «%3»").arg(note.number).arg(note.bar).arg(note.token);
}

// Why a chart is not written, for the screens to show after their lead-in: which notes, why the
// phone would read them otherwise, and what to do.
QString misreadSyllablesMessage(const std::vector<MisreadSyllable>& misread) {
    using SongRepository::ChartTokenFault;
    QStringList reasons;
    std::vector<const MisreadSyllable*> splitting;
    for (const MisreadSyllable& note : misread) {
        if (note.fault == ChartTokenFault::readAsComment)
            reasons << QStringLiteral("первый слог начинается с «#» — ") + namedNote(note) +
                           QStringLiteral(": телефон примет начало чарта за комментарий");
        else
            splitting.push_back(&note);
    }
    if (!splitting.empty()) {
        const bool one = splitting.size() == 1;
        QStringList named;
        for (std::size_t i = 0; i < std::min(splitting.size(), kMisreadNamed); ++i)
            named << namedNote(*splitting[i]);
        QString reason = (one ? QStringLiteral("в слоге пробел или перенос строки — ")
                              : QStringLiteral("в слогах пробел или перенос строки — ")) +
                         named.join(QStringLiteral(", "));
        if (splitting.size() > kMisreadNamed) {
            const int more = static_cast<int>(splitting.size() - kMisreadNamed);
            reason += QStringLiteral(" и ещё %1 ").arg(more) +
                      pluralRu(more, QStringLiteral("нота"), QStringLiteral("ноты"), QStringLiteral("нот"));
        }
        reasons << reason + (one ? QStringLiteral(": телефон разделит его на части")
                                 : QStringLiteral(": телефон разделит каждый на части"));
    }
    return reasons.join(QStringLiteral("; ")) + QStringLiteral(", и слоги следующих нот съедут. ") +
           (misread.size() == 1 ? QStringLiteral("Исправь этот слог.")
                                : QStringLiteral("Исправь эти слоги."));
}

// The note as the MIDI writer takes it.
MidiNote midiNoteOf(const DeskNote& note) {
    using namespace desknumbers;
    return MidiNote{clampToInt(note.midi), clampToInt(note.startTick),
                    clampToInt(saturatingAdd(note.startTick, note.durationTicks))};
}

// "voice.mp3" -> "voice (2).mp3": the numbered names that placed files take everywhere.
QString numberedName(const QString& name, int number) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype cut = dot > 0 ? dot : name.size();
    return name.first(cut) + QStringLiteral(" (%1)").arg(number) + name.sliced(cut);
}

// Where each track's file goes in folder/audio, chosen for all tracks before anything is
// copied. Two different files of one name (the voice.mp3 of two folders) would land on one
// target and the second would replace the first, so a later one takes the first free numbered
// name; the same file twice shares one copy. A file that already lies in the audio folder keeps
// its name and no other copy may land on it: a song folder with voice.mp3 and audio/voice.mp3,
// saved to its own place, would otherwise lose the second to the first before reading it.
struct TrackCopy {
    QString source; // empty when the track's file is missing: nothing is copied
    QString target;
};

std::vector<TrackCopy> planTrackCopies(const QString& audioFolder, const QStringList& trackPaths) {
    // Target names are compared case-folded: Windows keeps Voice.mp3 and voice.mp3 as one file.
    QHash<QString, QString> ownerOfName;
    std::vector<QString> sources;
    sources.reserve(static_cast<std::size_t>(trackPaths.size()));
    const QString canonicalAudio = QFileInfo(audioFolder).canonicalFilePath();
    for (const QString& path : trackPaths) {
        const QFileInfo file(path);
        const QString source = file.isFile() ? file.canonicalFilePath() : QString();
        sources.push_back(source);
        if (!source.isEmpty() && QFileInfo(source).path() == canonicalAudio)
            ownerOfName.insert(QFileInfo(source).fileName().toCaseFolded(), source);
    }

    std::vector<TrackCopy> copies;
    copies.reserve(sources.size());
    for (qsizetype i = 0; i < trackPaths.size(); ++i) {
        const QString& source = sources[static_cast<std::size_t>(i)];
        // A missing file claims its name by its path as written, so that two tracks naming one
        // missing file share a name as two tracks of one present file do.
        const QString owner = source.isEmpty() ? trackPaths[i] : source;
        const QString baseName =
            deskfiles::safeNameOr(deskfiles::fileNameOf(trackPaths[i]), kTrackFileFallback);
        QString name = baseName;
        for (int number = 2;; ++number) {
            const auto claimed = ownerOfName.constFind(name.toCaseFolded());
            if (claimed == ownerOfName.cend() || *claimed == owner)
                break;
            name = numberedName(baseName, number);
        }
        ownerOfName.insert(name.toCaseFolded(), owner);
        copies.push_back(TrackCopy{source, audioFolder + u'/' + name});
    }
    return copies;
}

// The files a save writes into `folder` for `stem`, in the order it writes them: the song files,
// then project.json.
QStringList savedFilePaths(const QString& folder, const QString& stem) {
    const DeskSongFiles names = DeskProject::songFiles(folder, stem);
    return {folder + u'/' + names.midi, folder + u'/' + names.text, folder + u'/' + names.chart,
            folder + u'/' + kProjectJson};
}

// Every refusal the writer would meet before making anything, asked of all the files first, so
// that a save refused for one of them (a write-protected project.json, a chart's name too long
// for the file system) changes none of them. The writer itself begins each write with the same
// check, so the two never disagree.
void refuseUnwritableFiles(const QStringList& paths) {
    for (const QString& path : paths)
        deskfiles::refuseUnwritable(path);
}

// The audio half of saving as a new folder, run off the event loop: refuses a linked audio
// folder and what the song files' writes would refuse before writing anything, creates the
// folders and copies the tracks. `copiedTracks` counts the tracks done before a failure; those
// already point into the new folder.
struct AudioOutcome {
    std::vector<TrackCopy> copies;
    qsizetype copiedTracks = 0;
    std::exception_ptr failure;
};

AudioOutcome copyTracksInto(const QString& folder, const QString& stem, const QStringList& trackPaths) {
    AudioOutcome outcome;
    try {
        const QString audioFolder = folder + u'/' + kAudioFolder;
        // A linked audio folder would take every copy wherever it points, outside the project.
        if (QFileInfo(audioFolder).isSymLink())
            throw DeskProjectError(
                QStringLiteral("папка «%1» — ссылка на другое место, сохранять в неё нельзя")
                    .arg(deskfiles::shown(audioFolder)));
        // The song files are asked about in the folder they go to, so it is made first; a folder
        // made only for a save that is then refused goes again (it is empty).
        const bool folderWasThere = QFileInfo(folder).isDir();
        deskfiles::makeFolders(folder);
        try {
            refuseUnwritableFiles(savedFilePaths(folder, stem));
        } catch (...) {
            if (!folderWasThere)
                QDir().rmdir(folder);
            throw;
        }
        deskfiles::makeFolders(audioFolder);
        outcome.copies = planTrackCopies(audioFolder, trackPaths);
        for (const TrackCopy& copy : outcome.copies) {
            if (!copy.source.isEmpty() && copy.source != copy.target &&
                !deskfiles::sameFile(copy.source, copy.target))
                deskfiles::copyReplacing(copy.source, copy.target);
            ++outcome.copiedTracks;
        }
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

QStringList trackPathsOf(const DeskTracks& tracks) {
    QStringList paths;
    paths.reserve(tracks.size());
    for (const auto& track : tracks)
        paths.append(track->path);
    return paths;
}

// The files a save wrote, each with what it now holds, and why it stopped when it did.
struct WriteOutcome {
    QList<QPair<QString, DeskFileStamp>> written;
    std::exception_ptr failure;

    // Records what the files written now hold, even when a later one failed, then fails as the
    // save did.
    void recordInto(QHash<QString, DeskFileStamp>& stamps) const {
        for (const auto& [path, stamp] : written)
            stamps.insert(path, stamp);
        if (failure)
            std::rethrow_exception(failure);
    }
};

// The common writer of both saves, started on the global pool with the project's files as they
// are now: a chart the phone would misread is refused before that, and what a write would refuse
// is asked of all four files before the first is written. The order is fixed: the MIDI file, the
// text, the chart and project.json last, so that a project.json on disk never names a song file
// that was not written yet. Each file replaces its predecessor whole or not at all.
QFuture<WriteOutcome> startWritingArtifacts(const DeskProject& project, const QString& folder,
                                            const QString& stem, DeskFileWriter write,
                                            const DeskSaveTaken& taken) {
    DeskArtifacts artifacts = project.buildArtifacts();
    QByteArray json = project.toJsonBytes();
    if (taken)
        taken();
    const QStringList paths = savedFilePaths(folder, stem);
    QList<QPair<QString, QByteArray>> files = {
        {paths[0], std::move(artifacts.midiBytes)},
        {paths[1], artifacts.songText.toUtf8()},
        {paths[2], artifacts.chartText.toUtf8()},
        {paths[3], std::move(json)},
    };
    return QtConcurrent::run([paths, files = std::move(files), write = std::move(write)]() -> WriteOutcome {
        WriteOutcome outcome;
        try {
            refuseUnwritableFiles(paths);
            for (const auto& [path, bytes] : files) {
                write(path, bytes);
                outcome.written.append({path, DeskFileStamp::ofBytes(bytes)});
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
}

// The digest that tells two contents of a file apart.
QByteArray digestOf(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

} // namespace

DeskProject DeskProject::openFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir())
        throw DeskProjectError(QStringLiteral("папка не найдена"));
    const QString dirPath = QDir(folder).absolutePath();
    const QFileInfoList files = filesIn(dirPath);

    if (const QFileInfo* projectJson = fileNamed(files, kProjectJson))
        return open(projectJson->absoluteFilePath());

    const auto midi = std::find_if(files.begin(), files.end(), [](const QFileInfo& file) {
        return file.fileName().endsWith(QLatin1String(".mid"), Qt::CaseInsensitive);
    });
    if (midi == files.end())
        throw DeskProjectError(QStringLiteral("в папке нет файла .mid — выбери папку, где лежит партия"));
    // The song files beside the MIDI file are found by its stem as listed, even one that cannot
    // name saved files (a file called just ".mid" has the empty stem and the text file ".txt");
    // only the stem that saves use is made safe.
    const QString stem = midi->fileName().chopped(4);

    DeskProject project{.dir = dirPath, .fileStem = deskfiles::safeStem(stem)};
    const QString midiPath = midi->absoluteFilePath();
    const QByteArray midiBytes = deskfiles::readBytes(midiPath);
    try {
        project.loadFromParsed(MidiParser::parse(midiBytes));
    } catch (const std::out_of_range&) {
        throw DeskProjectError(QStringLiteral("MIDI-файл «%1» оборван: данные кончаются посреди события")
                                   .arg(deskfiles::shown(midiPath)));
    } catch (const FormatException&) {
        // A file that does not even begin as one (a renamed file, one cut to nothing) is named
        // with what to do; the reader's other refusals already say what is wrong inside.
        if (midiBytes.size() < kMidiHeaderBytes || !midiBytes.startsWith("MThd"))
            throw DeskProjectError(
                QStringLiteral("файл «%1» не MIDI-файл или повреждён — замени его партией в формате MIDI "
                               "и открой папку снова")
                    .arg(deskfiles::shown(midiPath)));
        throw;
    }

    if (const QFileInfo* textFile = fileNamed(files, stem + QStringLiteral(".txt"))) {
        const SongMeta meta = SongMeta::parse(deskfiles::readUtf8(textFile->absoluteFilePath()));
        project.artist = meta.artist.value_or(QString());
        project.title = meta.title.value_or(stem);
        // The notes keep their ticks, so their timing follows the header's tempo.
        if (meta.bpm && *meta.bpm > 0)
            project.bpm = *meta.bpm;
        project.offsetMs = meta.offsetMs;
        project.lyrics = meta.lyrics;
    }

    if (const QFileInfo* chartFile = fileNamed(files, stem + kChartSuffix)) {
        const QStringList tokens =
            SongRepository::parseChart(deskfiles::readUtf8(chartFile->absoluteFilePath()))
                .value_or(QStringList());
        project.chartTokenCount = static_cast<int>(tokens.size());
        const DeskNotes sorted = project.sortedNotes();
        for (qsizetype i = 0; i < std::min(tokens.size(), sorted.size()); ++i)
            sorted[i]->syllable = tokens[i];
    }

    appendAudioTracks(dirPath, project.tracks);
    const QString audioFolder = dirPath + u'/' + kAudioFolder;
    if (QFileInfo(audioFolder).isDir())
        appendAudioTracks(audioFolder, project.tracks);
    project.stampFolderFiles();
    return project;
}

void DeskProject::loadFromParsed(const ParsedSong& song) {
    if (song.bpm > 0)
        bpm = song.bpm;
    const double tick = secPerTick();
    DeskNotes imported;
    imported.reserve(song.notes.size());
    for (const NoteEvent& event : song.notes) {
        imported.append(std::make_shared<DeskNote>(DeskNote{
            .midi = event.midi,
            .startTick = roundToInt(event.start / tick, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()),
            .durationTicks = roundToInt((event.end - event.start) / tick, 1, kMaxImportedTicks, 1),
            .syllable = event.syllable,
        }));
    }
    notes = std::move(imported);
}

DeskArtifacts DeskProject::buildArtifacts() const {
    // The MIDI file and the chart hold the same notes, one token each in the same order, so that
    // the phone lays every token on its own note; a syllable that it would read otherwise stops
    // the build before anything is written from it.
    const DeskNotes sorted = sortedNotes();
    std::vector<MidiNote> midiNotes;
    midiNotes.reserve(static_cast<std::size_t>(sorted.size()));
    QStringList tokens;
    tokens.reserve(sorted.size());
    std::vector<MisreadSyllable> misread;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const DeskNote& note = *sorted[i];
        const MidiNote midiNote = midiNoteOf(note);
        if (!MidiWriter::holds(midiNote))
            continue;
        midiNotes.push_back(midiNote);
        const QString syllable = note.syllable.value_or(QString());
        const auto fault = SongRepository::chartTokenFault(syllable, tokens.isEmpty());
        tokens.append(SongRepository::chartTokenOf(syllable));
        if (fault != SongRepository::ChartTokenFault::none)
            misread.push_back({i + 1, note.startTick / kTicksPerBar + 1, tokens.last(), fault});
    }
    if (!misread.empty())
        throw DeskProjectError(misreadSyllablesMessage(misread));
    return DeskArtifacts{
        .midiBytes = MidiWriter::build(midiNotes, bpm),
        .songText = songText(*this),
        .chartText = chartText(tokens),
    };
}

DeskNotes DeskProject::notesInSongFiles() const {
    DeskNotes held;
    for (const auto& note : sortedNotes())
        if (MidiWriter::holds(midiNoteOf(*note)))
            held.append(note);
    return held;
}

QString DeskProject::folderName() const {
    const QString trimmedArtist = trimSongSpace(artist);
    QString trimmedTitle = trimSongSpace(title);
    if (trimmedTitle.isEmpty())
        trimmedTitle = kUntitled;
    QString name =
        trimmedArtist.isEmpty() ? trimmedTitle : trimmedArtist + QStringLiteral(" - ") + trimmedTitle;
    name = replaceRefusedInFileName(name);
    // A title of "." or ".." would name the parent folder itself or the one above it.
    return deskfiles::safeNameOr(trimSongSpace(name), kUntitled);
}

// Both saves do their file work on the global pool and resume here: the project is read and
// changed only on the event loop, between the waits.
QString DeskProject::saveToFolder(const QString& parent) const {
    return QDir(parent).filePath(folderName());
}

DeskSongFiles DeskProject::songFiles(const QString& folder, const QString& stem) {
    // The reader takes a MIDI file by ".mid" in any case (Song.MID gives the stem Song), so a save
    // writes over that very file: a new Song.mid beside it would leave the old notes in the
    // folder, and the next reader of the folder could take those. Any case of the whole name, as
    // on Windows, where the two are one file. The text and chart files are read by their exact
    // names, which are the ones written.
    const QString name = stem + QStringLiteral(".mid");
    const QFileInfoList files = filesIn(folder);
    for (const QFileInfo& file : files)
        if (file.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return {file.fileName(), stem + QStringLiteral(".txt"), stem + kChartSuffix};
    // A MIDI file whose stem names no saved file (".mid") was read with the stem "song"; its own
    // stem still names the text and chart the reader pairs with it, so those are the ones written.
    // The first such file in listing order is the one the reader took.
    for (const QFileInfo& file : files) {
        const QString fileName = file.fileName();
        if (!fileName.endsWith(QLatin1String(".mid"), Qt::CaseInsensitive))
            continue;
        const QString ownStem = fileName.chopped(4);
        if (deskfiles::safeStem(ownStem) != ownStem && deskfiles::safeStem(ownStem) == stem)
            return {fileName, ownStem + QStringLiteral(".txt"), ownStem + kChartSuffix};
    }
    return {name, stem + QStringLiteral(".txt"), stem + kChartSuffix};
}

QStringList DeskProject::otherNoteTracks(QByteArrayView midiBytes) {
    try {
        return MidiParser::otherNoteTracks(midiBytes);
    } catch (...) {
        return {}; // not a song: nothing the reader would have taken from it
    }
}

DeskFileStamp DeskFileStamp::ofFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return ofBytes(file.readAll());
}

DeskFileStamp DeskFileStamp::ofBytes(QByteArrayView bytes) {
    return {digestOf(bytes), bytes.size()};
}

namespace {

// The files a save in place writes over, in the order it writes them.
QStringList inPlacePaths(const DeskProject& project) {
    if (!project.dir || !project.fileStem)
        return {};
    return savedFilePaths(*project.dir, deskfiles::safeStem(*project.fileStem));
}

} // namespace

void DeskProject::stampFolderFiles() {
    for (const QString& path : inPlacePaths(*this))
        diskStamps.insert(path, DeskFileStamp::ofFile(path));
}

QStringList DeskProject::filesChangedOnDisk() const {
    QStringList changed;
    for (const QString& path : inPlacePaths(*this)) {
        const auto known = diskStamps.constFind(path);
        if (known == diskStamps.cend())
            continue;
        const QFileInfo now(path);
        if (!now.isFile())
            continue; // nothing there to lose
        // A size of its own is a change without reading the file.
        if (!known->digest || now.size() != known->size || DeskFileStamp::ofFile(path) != *known)
            changed << now.fileName();
    }
    return changed;
}

QString DeskProject::saveToStem() const {
    return deskfiles::safeStem(fileStem.value_or(QStringLiteral("song")));
}

bool DeskProject::saveToReplacesFiles(const QString& parent) const {
    const QString folder = saveToFolder(parent);
    if (!QFileInfo(folder).isDir())
        return false;
    if (dir && QFileInfo(*dir).exists() &&
        QFileInfo(*dir).canonicalFilePath() == QFileInfo(folder).canonicalFilePath())
        return false;
    const DeskSongFiles names = songFiles(folder, saveToStem());
    for (const QString& name : {kProjectJson, names.midi, names.text, names.chart})
        if (QFileInfo::exists(folder + u'/' + name))
            return true;
    return false;
}

QCoro::Task<QString> DeskProject::saveTo(QString parent, DeskFileWriter write, DeskSaveTaken taken) {
    const QString folder = saveToFolder(parent);
    // The tracks listed now are the ones saved, by their own objects, even when the list changes
    // during the copies.
    const DeskTracks savedTracks = tracks;
    const QStringList pathsBefore = trackPathsOf(savedTracks);
    const std::optional<QString> dirBefore = dir, stemBefore = fileStem;
    dir = folder;
    fileStem = saveToStem();
    try {
        // A chart that would be refused is refused before the tracks are copied; the files are
        // built again at the take, from the project as it is then.
        (void)buildArtifacts();
        auto copying = QtConcurrent::run(copyTracksInto, folder, *fileStem, pathsBefore);
        const AudioOutcome audio = co_await copying;
        for (qsizetype i = 0; i < audio.copiedTracks; ++i)
            savedTracks[i]->path = audio.copies[static_cast<std::size_t>(i)].target;
        if (audio.failure)
            std::rethrow_exception(audio.failure);

        auto writing = startWritingArtifacts(*this, folder, *fileStem, std::move(write), taken);
        const WriteOutcome outcome = co_await writing;
        outcome.recordInto(diskStamps);
    } catch (...) {
        // A project left naming the failed folder would be saved there in place next time, with
        // tracks pointing back at the old one and an "audio" folder that may be empty.
        dir = dirBefore;
        fileStem = stemBefore;
        for (qsizetype i = 0; i < savedTracks.size(); ++i)
            savedTracks[i]->path = pathsBefore[i];
        throw;
    }
    co_return folder + u'/' + kProjectJson;
}

QCoro::Task<QString> DeskProject::saveInPlace(DeskFileWriter write, DeskSaveTaken taken) {
    if (!dir || !fileStem)
        throw DeskProjectError(QStringLiteral("проект ещё не сохранён в папку"));
    fileStem = deskfiles::safeStem(*fileStem);
    const QString folder = *dir;
    auto writing = startWritingArtifacts(*this, folder, *fileStem, std::move(write), taken);
    const WriteOutcome outcome = co_await writing;
    outcome.recordInto(diskStamps);
    co_return folder + u'/' + kProjectJson;
}

} // namespace kiv
