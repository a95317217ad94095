/*
 * Converts song package parts to JSON objects and back, and reads a manifest head back from JSON.
 * The helpers in the anonymous namespace each fetch one member by key, check its JSON type and
 * convert it. When the member is missing or has the wrong type, they throw std::invalid_argument
 * naming the key. The optional helpers answer nullopt when the key is absent. The single-part
 * reader and the head reader are built from these helpers. The list functions apply the
 * single-part ones to a JSON array, keeping its order.
 */
#include "kivwire.h"

#include <stdexcept>
#include <string>

namespace kiv::KivWire {

namespace {

// Also throws when json is not an object at all, so a caller may pass any JSON value without
// checking it first.
const Json& member(const Json& json, const char* key) {
    if (!json.is_object() || !json.contains(key))
        throw std::invalid_argument(std::string("missing ") + key);
    return json.at(key);
}

QString text(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_string())
        throw std::invalid_argument(std::string(key) + " is not a string");
    return fromJsonString(value.get<std::string>());
}

// A key that is present with a null value is not treated as absent here: text then finds no string
// and throws.
std::optional<QString> optionalText(const Json& json, const char* key) {
    if (!json.is_object() || !json.contains(key))
        return std::nullopt;
    return text(json, key);
}

int integer(const Json& json, const char* key) {
    const Json& value = member(json, key);
    if (!value.is_number_integer())
        throw std::invalid_argument(std::string(key) + " is not an integer");
    return value.get<int>();
}

// Unlike optionalText, a null value counts as absent here, so "volume": null and a missing volume
// both read as nullopt.
std::optional<double> optionalNumber(const Json& json, const char* key) {
    if (!json.is_object() || !json.contains(key) || json.at(key).is_null())
        return std::nullopt;
    const Json& value = json.at(key);
    if (!value.is_number())
        throw std::invalid_argument(std::string(key) + " is not a number");
    return value.get<double>();
}

// Compares the name with kivRoleName of each of these six roles in turn; any other name throws.
KivRole roleNamed(const QString& name) {
    for (KivRole role :
         {KivRole::melody, KivRole::text, KivRole::chart, KivRole::backing, KivRole::vocal, KivRole::project})
        if (kivRoleName(role) == name)
            return role;
    throw std::invalid_argument("unknown role " + name.toStdString());
}

} // namespace

// Writes the role by its name, and writes volume, bytes and file only when the source has them.
// Bytes become a base64 string.
Json sourceToJson(const KivSource& source) {
    Json json = Json::object();
    json["path"] = toJsonString(source.path());
    json["role"] = toJsonString(kivRoleName(source.role()));
    json["name"] = toJsonString(source.name());
    if (source.volume())
        json["volume"] = *source.volume();
    if (source.bytes())
        json["bytes"] = source.bytes()->toBase64().toStdString();
    if (source.filePath())
        json["file"] = toJsonString(*source.filePath());
    return json;
}

KivSource sourceFromJson(const Json& json) {
    const QString path = text(json, "path");
    const KivRole role = roleNamed(text(json, "role"));
    const QString name = text(json, "name");
    const std::optional<double> volume = optionalNumber(json, "volume");
    // A file member wins: when it is present, any bytes member in the same object is never read.
    if (const std::optional<QString> file = optionalText(json, "file"))
        return KivSource::fromFile(path, role, name, *file, volume);
    // Decoding stops at the first base64 error, so a damaged string throws instead of yielding
    // partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text(json, "bytes").toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::invalid_argument("bytes are not base64");
    return KivSource::fromBytes(path, role, name, *decoded, volume);
}

Json sourcesToJson(const QList<KivSource>& sources) {
    Json list = Json::array();
    for (const KivSource& source : sources)
        list.push_back(sourceToJson(source));
    return list;
}

QList<KivSource> sourcesFromJson(const Json& json) {
    if (!json.is_array())
        throw std::invalid_argument("the sources are not a list");
    QList<KivSource> sources;
    for (const Json& source : json)
        sources.append(sourceFromJson(source));
    return sources;
}

KivManifest headFromJson(const Json& json) {
    KivManifest head;
    head.v = integer(json, "v");
    head.app = optionalText(json, "app");
    head.editor = optionalText(json, "editor");
    head.uid = optionalText(json, "uid");
    // rev is optional only by presence: a rev of null is present and fails the integer check.
    if (json.contains("rev"))
        head.rev = integer(json, "rev");
    head.artist = text(json, "artist");
    head.title = text(json, "title");
    head.bpm = optionalNumber(json, "bpm");
    head.offsetMs = integer(json, "offsetMs");
    head.stem = text(json, "stem");
    return head;
}

} // namespace kiv::KivWire
