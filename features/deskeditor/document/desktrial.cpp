#include "desktrial.h"

#include "core/music/songchart.h"
#include "core/music/songmeta.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/document/desknumbers.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace kiv {

namespace {

// MidiParser drops every note of this length or less; the phone's reader does the same.
constexpr double kShortestDroppedSec = 0.02;
// The speeds a trial plays at: the practice players go no faster.
constexpr double kSlowestTrialSpeed = 0.1;
constexpr double kFastestTrialSpeed = 1.5;
// The warning names this many bars and hints at the rest with an ellipsis.
constexpr qsizetype kBarsNamed = 5;

// The patterns are matched against lower-cased text, so they are written in lower case and
// matched case-sensitively. Without Unicode properties (Qt's default), \b and \w know only ASCII
// letters, digits and "_": "inst" before a Cyrillic letter still ends a word.
const QRegularExpression& regexOf(DeskNamePattern pattern) {
    static const QRegularExpression voice(
        QStringLiteral("vocals?|vox|a[ _.-]?cc?apella|вокал|голос|плюс|оригинал"));
    static const QRegularExpression isolatedVoice(
        QStringLiteral("vocals?|vox|a[ _.-]?cc?apella|вокал|голос"));
    static const QRegularExpression backing(QStringLiteral(
        "минус|инструментал|караоке|minus|instrumental|karaoke|backing|accompaniment|no[ _.-]?vocals?|"
        "off[ _.-]?vocals?|без[ _.-]?(вокал|голос)|inst(r)?\\b"));
    switch (pattern) {
    case DeskNamePattern::voice:
        return voice;
    case DeskNamePattern::isolatedVoice:
        return isolatedVoice;
    case DeskNamePattern::backing:
        break;
    }
    return backing;
}

// The bars (tick / 1920 + 1) of the notes of the song files that the phone loses or that push
// later notes aside: a note that starts under an earlier note of the same pitch (the reader pairs
// the two into one note) and a note too short to be kept. Each bar once, ascending.
QList<std::int64_t> suspiciousBars(const DeskNotes& inSongFiles, double secPerTick) {
    QList<std::int64_t> bars;
    QHash<std::int64_t, std::int64_t> endByPitch; // the latest end tick seen so far
    for (const auto& note : inSongFiles) {
        const std::int64_t end = desknumbers::saturatingAdd(note->startTick, note->durationTicks);
        const auto earlier = endByPitch.find(note->midi);
        const bool underEarlier = earlier != endByPitch.end() && note->startTick < *earlier;
        const bool tooShort = static_cast<double>(note->durationTicks) * secPerTick <= kShortestDroppedSec;
        if (underEarlier || tooShort) {
            // The notes come in start order, so the bars do too: a repeat can only be the last one.
            const std::int64_t bar = note->startTick / kTicksPerBar + 1;
            if (bars.isEmpty() || bars.last() != bar)
                bars.append(bar);
        }
        if (earlier == endByPitch.end())
            endByPitch.insert(note->midi, end);
        else
            *earlier = std::max(*earlier, end);
    }
    return bars;
}

} // namespace

ParsedSong DeskTrial::parseArtifacts(const DeskArtifacts& artifacts) {
    ParsedSong song = MidiParser::parse(artifacts.midiBytes);
    if (const std::optional<QStringList> tokens = SongRepository::parseChart(artifacts.chartText))
        return SongRepository::applyChart(song, *tokens);
    return song;
}

DeskTrial DeskTrial::fromProject(const DeskProject& project, int transpose, double speed) {
    const DeskArtifacts artifacts = project.buildArtifacts();
    ParsedSong song = parseArtifacts(artifacts);
    if (song.notes.isEmpty())
        throw FormatException(
            QStringLiteral("все ноты короче 20 мс, а такие телефон пропускает — сделай их длиннее"));
    const SongMeta meta = SongMeta::parse(artifacts.songText);

    QString title;
    if (project.dir) {
        static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
        const QStringList pieces = project.dir->split(separators, Qt::SkipEmptyParts);
        if (!pieces.isEmpty())
            title = pieces.last();
    }
    if (title.isEmpty())
        title = project.folderName();
    if (meta.title && !meta.title->isEmpty())
        title = *meta.title;
    if (meta.artist && !meta.artist->isEmpty())
        title = *meta.artist + QStringLiteral(" — ") + title;

    DeskTrial trial;
    trial.title = title;
    trial.songId = QStringLiteral("desk:") + project.fileStem.value_or(project.folderName());
    trial.txtBpm = meta.bpm && *meta.bpm > 0 ? meta.bpm : std::nullopt;
    trial.tempoScale = song.bpm > 0 && trial.txtBpm ? song.bpm / *trial.txtBpm : 1.0;
    if (!meta.lyrics.trimmed().isEmpty())
        trial.lyrics = meta.lyrics;
    std::tie(trial.backingNote, trial.backing) = pickTrialBacking(project.tracks);
    trial.speed = std::clamp(speed, kSlowestTrialSpeed, kFastestTrialSpeed);
    trial.requestedSpeed = speed;
    trial.transpose = transpose;
    trial.noteOffsetSec = meta.offsetMs / 1000.0;
    trial.lostNotes = lostNotesNote(project, song);
    trial.song = std::move(song);
    return trial;
}

std::pair<std::optional<QString>, std::shared_ptr<DeskTrack>> pickTrialBacking(const DeskTracks& tracks) {
    DeskTracks candidates;
    DeskTracks present;
    for (const auto& track : tracks) {
        if (track->muted)
            continue;
        candidates.append(track);
        if (track->fileExists())
            present.append(track);
    }
    if (present.isEmpty()) {
        if (candidates.isEmpty())
            return {std::nullopt, nullptr};
        return {QStringLiteral("Файл дорожки не найден — пробный заход без минуса, только гид"), nullptr};
    }
    auto chosen = std::find_if(present.begin(), present.end(),
                               [](const auto& track) { return deskNamed(*track, DeskNamePattern::backing); });
    if (chosen == present.end())
        chosen = std::find_if(present.begin(), present.end(),
                              [](const auto& track) { return !deskNamed(*track, DeskNamePattern::voice); });
    const std::shared_ptr<DeskTrack> backing = chosen == present.end() ? present.first() : *chosen;
    if (candidates.size() < 2)
        return {std::nullopt, backing};
    return {QStringLiteral("Пробный заход играет минусом одну дорожку — «") + backing->name +
                QStringLiteral("»; другую можно выбрать в плеере"),
            backing};
}

std::optional<QString> lostNotesNote(const DeskProject& project, const ParsedSong& readBack) {
    const qsizetype total = project.notes.size();
    if (readBack.notes.size() >= total)
        return std::nullopt;

    // Two ways to lose a note: the song files leave it out (it ends by tick 0, or has no length),
    // and then the chart leaves out its syllable too; or the files hold it and the reader drops it
    // or pairs it with another, and the syllables after it move.
    const DeskNotes inSongFiles = project.notesInSongFiles();
    QString text =
        QStringLiteral("Телефон прочитает только %1 из %2 нот").arg(readBack.notes.size()).arg(total);
    QStringList reasons;
    if (readBack.notes.size() < inSongFiles.size()) {
        if (const QList<std::int64_t> bars = suspiciousBars(inSongFiles, project.secPerTick());
            !bars.isEmpty()) {
            QStringList named;
            for (qsizetype i = 0; i < std::min(bars.size(), kBarsNamed); ++i)
                named.append(QString::number(bars[i]));
            text += QStringLiteral(" (%1 %2%3)")
                        .arg(bars.size() == 1 ? QStringLiteral("такт") : QStringLiteral("такты"),
                             named.join(QStringLiteral(", ")),
                             bars.size() > kBarsNamed ? QStringLiteral("…") : QString());
        }
        reasons << QStringLiteral(
            "нота наложена на ноту той же высоты или короче 20 мс, и слоги после неё съедут");
    }
    if (inSongFiles.size() < total)
        reasons << QStringLiteral(
            "ноты без длины и ноты, что кончаются до начала песни, в файлы не попадают");
    return text + QStringLiteral(": ") + reasons.join(QStringLiteral("; "));
}

bool deskNamed(const DeskTrack& track, DeskNamePattern pattern) {
    const QRegularExpression& regex = regexOf(pattern);
    return regex.match(track.name.toLower()).hasMatch() ||
           regex.match(deskfiles::fileNameOf(track.path).toLower()).hasMatch();
}

std::shared_ptr<DeskTrack> pickVocalTrack(const DeskTracks& tracks) {
    const auto vocal = std::find_if(tracks.begin(), tracks.end(), [](const auto& track) {
        return !deskNamed(*track, DeskNamePattern::backing) &&
               deskNamed(*track, DeskNamePattern::isolatedVoice) && track->fileExists();
    });
    return vocal == tracks.end() ? nullptr : *vocal;
}

bool deskLooksLikeVoice(const DeskTrack& track) {
    return !deskNamed(track, DeskNamePattern::backing) && deskNamed(track, DeskNamePattern::voice);
}

} // namespace kiv
