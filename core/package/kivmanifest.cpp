/*
 * Implements the package value types: role names and extensions, the two KivSource factories, the
 * JSON of the manifest and its entries, and the file-name helpers. The JSON is built key by key in
 * an ordered object, so the insertion order here is the written order. safeStem relies on
 * kivBaseName to cut paths and remove control characters before the refused characters are
 * replaced.
 */
#include "kivmanifest.h"

#include "core/base/filenames.h"

#include <QRegularExpression>

#include <utility>

namespace kiv {

QString kivRoleName(KivRole role) {
    switch (role) {
    case KivRole::melody:
        return QStringLiteral("melody");
    case KivRole::text:
        return QStringLiteral("text");
    case KivRole::chart:
        return QStringLiteral("chart");
    case KivRole::backing:
        return QStringLiteral("backing");
    case KivRole::vocal:
        return QStringLiteral("vocal");
    case KivRole::project:
        return QStringLiteral("project");
    }
    // Reached only by a value outside the enumerators, which gets an empty name.
    return {};
}

// text and chart share txt, and both audio roles share the same six extensions, so an extension
// alone cannot tell either pair apart.
QStringList kivRoleExtensions(KivRole role) {
    switch (role) {
    case KivRole::melody:
        return {QStringLiteral("mid"), QStringLiteral("midi")};
    case KivRole::text:
    case KivRole::chart:
        return {QStringLiteral("txt")};
    case KivRole::backing:
    case KivRole::vocal:
        return {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"),
                QStringLiteral("aac"), QStringLiteral("ogg"), QStringLiteral("flac")};
    case KivRole::project:
        return {QStringLiteral("json")};
    }
    return {};
}

bool kivIsAudioRole(KivRole role) {
    return role == KivRole::backing || role == KivRole::vocal;
}

KivSource::KivSource(QString path, KivRole role, QString name, std::optional<double> volume)
    : m_path(std::move(path)), m_role(role), m_name(std::move(name)), m_volume(volume) {}

KivSource KivSource::fromBytes(QString path, KivRole role, QString name, QByteArray bytes,
                               std::optional<double> volume) {
    // The private constructor leaves both bytes and filePath empty, and each factory then sets
    // exactly one of them.
    KivSource source(std::move(path), role, std::move(name), volume);
    source.m_bytes = std::move(bytes);
    return source;
}

KivSource KivSource::fromFile(QString path, KivRole role, QString name, QString filePath,
                              std::optional<double> volume) {
    KivSource source(std::move(path), role, std::move(name), volume);
    source.m_filePath = std::move(filePath);
    return source;
}

Json KivFileEntry::toJson() const {
    Json json = Json::object();
    json["path"] = toJsonString(path);
    json["role"] = toJsonString(kivRoleName(role));
    json["name"] = toJsonString(name);
    if (volume)
        json["volume"] = *volume;
    if (sha256)
        json["sha256"] = toJsonString(*sha256);
    return json;
}

KivManifest KivManifest::withFiles(QList<KivFileEntry> entries) const {
    // Returns a copy with only the file list replaced; the manifest it is called on is unchanged.
    KivManifest copy = *this;
    copy.files = std::move(entries);
    return copy;
}

Json KivManifest::toJson() const {
    Json json = Json::object();
    // format is inserted first so that it leads the written object.
    json["format"] = "kiv";
    json["v"] = v;
    if (app)
        json["app"] = toJsonString(*app);
    if (editor)
        json["editor"] = toJsonString(*editor);
    if (uid)
        json["uid"] = toJsonString(*uid);
    if (rev)
        json["rev"] = *rev;
    json["artist"] = toJsonString(artist);
    json["title"] = toJsonString(title);
    // A double stays a double in ordered_json, so a whole tempo is written "120.0".
    if (bpm)
        json["bpm"] = *bpm;
    // offsetMs and stem are written even when they are 0 or empty.
    json["offsetMs"] = offsetMs;
    json["stem"] = toJsonString(stem);
    Json list = Json::array();
    for (const KivFileEntry& entry : files)
        list.push_back(entry.toJson());
    json["files"] = std::move(list);
    return json;
}

QString KivManifest::safeStem(const std::optional<QString>& name) {
    // Longer stems make file names that some phones' file systems refuse.
    constexpr int kMaxStemLength = 60;
    QString fallback = QStringLiteral("song");
    if (!name)
        return fallback;
    // The base name is cut at the slashes and holds no control character (nor DEL), so of the
    // refused characters only the other seven printable ones are left to replace.
    const QString stem = replaceRefusedInFileName(kivBaseName(*name));
    // The length is counted in UTF-16 units after replacement, so a replaced name of 61 units
    // falls back even if the input looked shorter.
    if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String("..") ||
        stem.size() > kMaxStemLength)
        return fallback;
    return stem;
}

QString kivBaseName(const QString& path) {
    // Both separators are used on every platform, so Windows and POSIX paths give the same base
    // name.
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList segments = path.split(separators);
    QString last;
    // Walks back to the last segment that is not blank; for "music/song/ " the trailing blank
    // segment is skipped and song is kept.
    for (auto it = segments.crbegin(); it != segments.crend(); ++it) {
        if (!it->trimmed().isEmpty()) {
            last = *it;
            break;
        }
    }
    // Controls are removed only after the segment is chosen. A segment holding only U+0001 is not
    // blank, so it is chosen, then emptied, and the result is empty.
    last.removeIf([](QChar c) { return c.unicode() <= 0x1F || c.unicode() == 0x7F; });
    return last.trimmed();
}

} // namespace kiv
