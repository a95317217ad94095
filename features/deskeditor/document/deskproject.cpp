#include "deskproject.h"

#include "core/base/numbers.h"
#include "core/music/songspace.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/document/desknumbers.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

namespace {

using Int64Limits = std::numeric_limits<std::int64_t>;
using desknumbers::clampToInt;
using desknumbers::saturatingAdd;

// The version this program writes. Reading never looks at it: every version is read by the same
// lenient rules, legacy keys included.
constexpr int kProjectJsonVersion = 2;

// A fallback of the reading rules differs from the constructor's "Новый проект" on purpose: an
// old file without a title was a project, not a new one.
const QString kUntitledProject = QStringLiteral("Проект");
const QString kUnnamedTrack = QStringLiteral("Дорожка");

// The three kinds of element that project.json holds, for messages that say where a value is.
enum class Owner { project, note, track };

QString ownerSuffix(Owner owner) {
    switch (owner) {
    case Owner::note:
        return QStringLiteral(" ноты");
    case Owner::track:
        return QStringLiteral(" дорожки");
    case Owner::project:
        break;
    }
    return {};
}

[[noreturn]] void wrongType(const char* key, Owner owner) {
    throw DeskProjectError(QStringLiteral("в project.json поле «%1»%2 неверного типа")
                               .arg(QLatin1String(key), ownerSuffix(owner)));
}

[[noreturn]] void missing(const char* key, Owner owner) {
    throw DeskProjectError(
        QStringLiteral("в project.json нет поля «%1»%2").arg(QLatin1String(key), ownerSuffix(owner)));
}

// The value of `key`, or nothing when it is absent or null (the two mean the same everywhere).
const Json* present(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QString> stringAt(const Json& object, const char* key, Owner owner) {
    const Json* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, owner);
    return fromJsonString(value->get<std::string>());
}

std::optional<double> numberAt(const Json& object, const char* key, Owner owner) {
    const Json* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, owner);
    return value->get<double>();
}

// A number converted to an integer by dropping its fraction. Integers are taken exactly (a
// double would round those beyond 2^53); everything saturates at the bounds.
std::optional<std::int64_t> truncatedAt(const Json& object, const char* key, Owner owner,
                                        std::int64_t lo = Int64Limits::min(),
                                        std::int64_t hi = Int64Limits::max()) {
    const Json* value = present(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        const std::uint64_t u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : std::max(static_cast<std::int64_t>(u), lo);
    }
    if (value->is_number_integer())
        return std::clamp(value->get<std::int64_t>(), lo, hi);
    if (!value->is_number())
        wrongType(key, owner);
    return truncToInt(value->get<double>(), lo, hi);
}

// Legacy lengths and starts were stored in grid cells.
std::int64_t cellsToTicks(std::int64_t cells) {
    constexpr std::int64_t kLimit = Int64Limits::max() / kTicksPerCell;
    return std::clamp(cells, -kLimit, kLimit) * kTicksPerCell;
}

const Json& requireObject(const Json& value, const char* list) {
    if (!value.is_object())
        throw DeskProjectError(
            QStringLiteral("в project.json элемент списка «%1» — не объект").arg(QLatin1String(list)));
    return value;
}

std::optional<QString> safeStem(const std::optional<QString>& stem) {
    if (!stem)
        return std::nullopt;
    return deskfiles::safeStem(*stem);
}

// "notes" and "tracks": an array, or absent or null for an empty list.
const Json* listAt(const Json& object, const char* key) {
    const Json* value = present(object, key);
    if (value && !value->is_array())
        wrongType(key, Owner::project);
    return value;
}

double timeBpm(double bpm) {
    return bpm > 0 && std::isfinite(bpm) ? bpm : 120.0;
}

} // namespace

// --- DeskNote --------------------------------------------------------------------------------

DeskNote DeskNote::atCell(std::int64_t midi, std::int64_t cell) {
    return DeskNote{.midi = midi, .startTick = cellsToTicks(cell), .durationTicks = kTicksPerQuarter};
}

DeskNote DeskNote::fromJson(const Json& object) {
    requireObject(object, "notes");
    DeskNote note;
    const std::optional<std::int64_t> midi = truncatedAt(object, "m", Owner::note);
    if (!midi)
        missing("m", Owner::note);
    note.midi = *midi;
    if (const auto start = truncatedAt(object, "t", Owner::note))
        note.startTick = *start;
    else
        note.startTick = cellsToTicks(truncatedAt(object, "c", Owner::note).value_or(0));
    if (const auto duration = truncatedAt(object, "d", Owner::note))
        note.durationTicks = *duration;
    else
        note.durationTicks = cellsToTicks(truncatedAt(object, "l", Owner::note).value_or(4));
    note.syllable = stringAt(object, "sy", Owner::note);
    return note;
}

Json DeskNote::toJson() const {
    Json object = Json::object();
    object["m"] = midi;
    object["t"] = startTick;
    object["d"] = durationTicks;
    // A blank syllable is written: only its absence means "no syllable".
    if (syllable && !syllable->isEmpty())
        object["sy"] = toJsonString(*syllable);
    return object;
}

// --- DeskTrack -------------------------------------------------------------------------------

bool DeskTrack::fileExists() const {
    return deskfiles::isLocalFile(path);
}

DeskTrack DeskTrack::fromJson(const Json& object) {
    requireObject(object, "tracks");
    DeskTrack track;
    const std::optional<QString> path = stringAt(object, "f", Owner::track);
    if (!path)
        missing("f", Owner::track);
    track.path = *path;
    track.name = stringAt(object, "n", Owner::track).value_or(kUnnamedTrack);
    track.volume = numberAt(object, "v", Owner::track).value_or(0.8);
    const auto muted = object.find("mu");
    track.muted = muted != object.end() && muted->is_boolean() && muted->get<bool>();
    return track;
}

Json DeskTrack::toJson() const {
    Json object = Json::object();
    object["f"] = toJsonString(path);
    object["n"] = toJsonString(name);
    object["v"] = volume;
    object["mu"] = muted;
    return object;
}

// --- DeskProject: project.json ---------------------------------------------------------------

DeskProject DeskProject::fromJson(const Json& object, const std::optional<QString>& folder) {
    if (!object.is_object())
        throw DeskProjectError(QStringLiteral("в project.json не объект проекта"));
    DeskProject project;
    project.artist = stringAt(object, "artist", Owner::project).value_or(QString());
    project.title = stringAt(object, "title", Owner::project).value_or(kUntitledProject);
    project.bpm = numberAt(object, "bpm", Owner::project).value_or(120.0);
    project.offsetMs = clampToInt(truncatedAt(object, "offsetMs", Owner::project).value_or(0));
    project.lyrics = stringAt(object, "lyrics", Owner::project).value_or(QString());
    project.lyricsMarkup = stringAt(object, "lyricsMarkup", Owner::project);
    project.speed = numberAt(object, "speed", Owner::project).value_or(1.0);
    project.transpose = clampToInt(truncatedAt(object, "transpose", Owner::project).value_or(0));
    project.fileStem = safeStem(stringAt(object, "stem", Owner::project));

    // Older files kept the text file's tempo apart; where it was set it is the song's tempo.
    project.headerBpm = numberAt(object, "headerBpm", Owner::project);
    if (project.headerBpm && *project.headerBpm > 0)
        project.bpm = *project.headerBpm;
    project.headerBpm.reset();

    // The send flow's bookkeeping never fails a read.
    if (const auto uid = object.find("uid"); uid != object.end() && uid->is_string())
        project.uid = fromJsonString(uid->get<std::string>());
    if (const auto rev = object.find("rev"); rev != object.end() && rev->is_number_integer())
        project.rev = clampToInt(truncatedAt(object, "rev", Owner::project).value_or(0));

    if (const Json* notes = listAt(object, "notes"))
        for (const Json& element : *notes)
            project.notes.append(std::make_shared<DeskNote>(DeskNote::fromJson(element)));
    if (const Json* tracks = listAt(object, "tracks"))
        for (const Json& element : *tracks)
            project.tracks.append(std::make_shared<DeskTrack>(DeskTrack::fromJson(element)));

    project.dir = folder;
    return project;
}

Json DeskProject::toJson() const {
    const auto optionalText = [](const std::optional<QString>& text) {
        return text ? Json(toJsonString(*text)) : Json(nullptr);
    };
    Json object = Json::object();
    object["v"] = kProjectJsonVersion;
    object["artist"] = toJsonString(artist);
    object["title"] = toJsonString(title);
    object["bpm"] = bpm;
    object["offsetMs"] = offsetMs;
    object["lyrics"] = toJsonString(lyrics);
    object["lyricsMarkup"] = optionalText(lyricsMarkup);
    object["speed"] = speed;
    object["transpose"] = transpose;
    object["stem"] = optionalText(fileStem);
    if (uid)
        object["uid"] = toJsonString(*uid);
    if (rev > 0)
        object["rev"] = rev;
    Json noteList = Json::array();
    for (const auto& note : notes)
        noteList.push_back(note->toJson());
    object["notes"] = std::move(noteList);
    Json trackList = Json::array();
    for (const auto& track : tracks)
        trackList.push_back(track->toJson());
    object["tracks"] = std::move(trackList);
    return object;
}

QByteArray DeskProject::toJsonBytes() const {
    // Our texts come from QString and are valid UTF-8; replacing rather than throwing keeps a
    // dump from ever failing half-way through a save.
    const std::string text = toJson().dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

DeskProject DeskProject::open(const QString& projectJsonPath) {
    const QString text = deskfiles::readUtf8(projectJsonPath);
    const std::optional<Json> json = parseJson(text.toUtf8());
    if (!json)
        throw DeskProjectError(
            QStringLiteral("файл «%1» повреждён: это не JSON").arg(deskfiles::shown(projectJsonPath)));
    if (!json->is_object())
        throw DeskProjectError(QStringLiteral("файл «%1» — не проект: в нём не объект JSON")
                                   .arg(deskfiles::shown(projectJsonPath)));

    const QString folder = QFileInfo(projectJsonPath).absolutePath();
    DeskProject project = fromJson(*json, folder);

    // A project folder that was moved or copied still holds its audio, though the stored paths
    // name the old place: look for the same file name in the folder, then in its "audio".
    for (const auto& track : project.tracks) {
        if (track->fileExists())
            continue;
        const QString name = deskfiles::fileNameOf(track->path);
        if (!deskfiles::isSafeName(name))
            continue;
        for (const QString& candidate : {folder + u'/' + name, folder + QStringLiteral("/audio/") + name}) {
            if (deskfiles::isLocalFile(candidate)) {
                track->path = candidate;
                break;
            }
        }
    }
    project.stampFolderFiles();
    return project;
}

// --- DeskProject: queries --------------------------------------------------------------------

DeskNotes DeskProject::sortedNotes() const {
    DeskNotes sorted = notes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a->startTick != b->startTick ? a->startTick < b->startTick : a->midi < b->midi;
    });
    return sorted;
}

QList<NoteEvent> DeskProject::toNoteEvents(int transposition) const {
    const double tempo = timeBpm(bpm);
    QList<NoteEvent> events;
    events.reserve(notes.size());
    for (const auto& note : notes) {
        NoteEvent event;
        event.midi = clampToInt(saturatingAdd(note->midi, transposition));
        event.start = static_cast<double>(note->startTick) * 60.0 / tempo / kTicksPerQuarter;
        event.end = static_cast<double>(saturatingAdd(note->startTick, note->durationTicks)) * 60.0 / tempo /
                    kTicksPerQuarter;
        event.syllable = note->syllable;
        events.append(std::move(event));
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
    return events;
}

int DeskProject::notesWithoutSyllable() const {
    return static_cast<int>(std::count_if(notes.begin(), notes.end(), [](const auto& note) {
        return !note->syllable || trimSongSpace(*note->syllable).isEmpty();
    }));
}

double DeskProject::secPerTick() const {
    return 60.0 / timeBpm(bpm) / kTicksPerQuarter;
}

double DeskProject::secPerCell() const {
    return 60.0 / timeBpm(bpm) / kTicksPerQuarter * kTicksPerCell;
}

bool DeskProject::fitsAfterShift(const DeskNotes& notes, int semitones) {
    // Compared against the bounds moved the other way, so that no sum can overflow.
    const std::int64_t lo = std::int64_t{kLowestDeskMidi} - semitones;
    const std::int64_t hi = std::int64_t{kHighestDeskMidi} - semitones;
    return std::all_of(notes.begin(), notes.end(),
                       [&](const auto& note) { return note->midi >= lo && note->midi <= hi; });
}

} // namespace kiv
