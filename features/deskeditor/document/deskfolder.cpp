// Song folders in and project folders out: the import of a song folder, the three song files
// of a project (MIDI, header-and-lyrics text, syllable chart) and the two saves.

#include "core/base/numbers.h"
#include "core/music/midiwriter.h"
#include "deskproject.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/document/desknumbers.h"
#include "features/song/songmeta.h"
#include "features/song/songrepository.h"
#include "features/song/songspace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <array>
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
    // Artist and title as stored; the tempo always with two decimals and a point.
    return u'#' + project.artist + u'\n' + u'#' + project.title + u'\n' + u'#' + fixedPoint(project.bpm, 2) +
           u'\n' + u'#' + QString::number(project.offsetMs) + QStringLiteral("\n\n") + project.lyrics;
}

QString chartText(const DeskNotes& sorted) {
    QString text = QStringLiteral("# Чарт слогов: один токен = одна нота. \"-\" = распев.\n# нот: %1 "
                                  "(совпадает по построению)\n\n")
                       .arg(sorted.size());
    int count = 0;
    for (const auto& note : sorted) {
        const QString syllable = note->syllable ? trimSongSpace(*note->syllable) : QString();
        text += syllable.isEmpty() ? QStringLiteral("-") : syllable;
        text += ++count % kChartTokensPerLine == 0 ? u'\n' : u' ';
    }
    return text;
}

// "voice.mp3" -> "voice (2).mp3": the numbered names that placed files take everywhere.
QString numberedName(const QString& name, int number) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype cut = dot > 0 ? dot : name.size();
    return name.first(cut) + QStringLiteral(" (%1)").arg(number) + name.sliced(cut);
}

// Copies the tracks into folder/audio and points them there. Two different files of one name
// (the voice.mp3 of two folders) would land on one target and the second would replace the
// first, so a later one takes the first free numbered name; the same file twice shares one copy.
void copyTracksInto(const QString& folder, DeskTracks& tracks) {
    const QString audioFolder = folder + u'/' + kAudioFolder;
    if (!QDir().mkpath(audioFolder))
        throw DeskProjectError(
            QStringLiteral("не удалось создать папку «%1»").arg(deskfiles::shown(audioFolder)));
    // Target names are compared case-folded: Windows keeps Voice.mp3 and voice.mp3 as one file.
    QHash<QString, QString> sourceOfTarget;
    for (const auto& track : tracks) {
        const bool present = track->fileExists();
        const QString source = present ? QFileInfo(track->path).canonicalFilePath() : track->path;
        const QString baseName =
            deskfiles::safeNameOr(deskfiles::fileNameOf(track->path), kTrackFileFallback);
        QString name = baseName;
        for (int number = 2;; ++number) {
            const auto claimed = sourceOfTarget.constFind(name.toCaseFolded());
            if (claimed == sourceOfTarget.cend() || *claimed == source)
                break;
            name = numberedName(baseName, number);
        }
        sourceOfTarget.insert(name.toCaseFolded(), source);

        const QString target = audioFolder + u'/' + name;
        if (present && track->path != target && !deskfiles::sameFile(track->path, target))
            deskfiles::copyReplacing(track->path, target);
        track->path = target;
    }
}

// The common writer of both saves. The order is fixed: audio first, then the MIDI file, the
// text, the chart and project.json last, so that a project.json on disk never names a song file
// that was not written yet. Each file replaces its predecessor whole or not at all.
void writeArtifacts(DeskProject& project, const QString& folder, const QString& stem, bool copyAudio,
                    const DeskFileWriter& write) {
    if (copyAudio)
        copyTracksInto(folder, project.tracks);
    const DeskArtifacts artifacts = project.buildArtifacts();
    const QString base = folder + u'/' + stem;
    write(base + QStringLiteral(".mid"), artifacts.midiBytes);
    write(base + QStringLiteral(".txt"), artifacts.songText.toUtf8());
    write(base + kChartSuffix, artifacts.chartText.toUtf8());
    write(folder + u'/' + kProjectJson, project.toJsonBytes());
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
    const QString stem = deskfiles::safeStem(midi->fileName().chopped(4));

    DeskProject project{.dir = dirPath, .fileStem = stem};
    const QString midiPath = midi->absoluteFilePath();
    try {
        project.loadFromParsed(MidiParser::parse(deskfiles::readBytes(midiPath)));
    } catch (const std::out_of_range&) {
        throw DeskProjectError(QStringLiteral("MIDI-файл «%1» оборван: данные кончаются посреди события")
                                   .arg(deskfiles::shown(midiPath)));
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
    const DeskNotes sorted = sortedNotes();
    std::vector<MidiNote> midiNotes;
    midiNotes.reserve(static_cast<std::size_t>(sorted.size()));
    for (const auto& note : sorted) {
        using namespace desknumbers;
        midiNotes.push_back(MidiNote{clampToInt(note->midi), clampToInt(note->startTick),
                                     clampToInt(saturatingAdd(note->startTick, note->durationTicks))});
    }
    return DeskArtifacts{
        .midiBytes = MidiWriter::build(midiNotes, bpm),
        .songText = songText(*this),
        .chartText = chartText(sorted),
    };
}

QString DeskProject::folderName() const {
    const QString trimmedArtist = trimSongSpace(artist);
    QString trimmedTitle = trimSongSpace(title);
    if (trimmedTitle.isEmpty())
        trimmedTitle = kUntitled;
    QString name =
        trimmedArtist.isEmpty() ? trimmedTitle : trimmedArtist + QStringLiteral(" - ") + trimmedTitle;
    for (QChar& c : name)
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
            c = u'_';
    // A title of "." or ".." would name the parent folder itself or the one above it.
    return deskfiles::safeNameOr(trimSongSpace(name), kUntitled);
}

QString DeskProject::saveTo(const QString& parent, const DeskFileWriter& write) {
    const QString folder = QDir(parent).filePath(folderName());
    if (!QDir().mkpath(folder))
        throw DeskProjectError(QStringLiteral("не удалось создать папку «%1»").arg(deskfiles::shown(folder)));
    dir = folder;
    fileStem = deskfiles::safeStem(fileStem.value_or(QStringLiteral("song")));
    writeArtifacts(*this, folder, *fileStem, /*copyAudio=*/true, write);
    return folder + u'/' + kProjectJson;
}

QString DeskProject::saveInPlace(const DeskFileWriter& write) {
    if (!dir || !fileStem)
        throw DeskProjectError(QStringLiteral("проект ещё не сохранён в папку"));
    fileStem = deskfiles::safeStem(*fileStem);
    writeArtifacts(*this, *dir, *fileStem, /*copyAudio=*/false, write);
    return *dir + u'/' + kProjectJson;
}

} // namespace kiv
