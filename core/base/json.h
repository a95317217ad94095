#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

// The one JSON layer of the system. Files we write must keep their key order, the difference
// between an integer and a double, and the text "120.0" for a whole double; ordered_json does all
// three (QJsonDocument does not).
namespace kiv {

using Json = nlohmann::ordered_json;

// How deep objects and arrays may nest in outside JSON. Our own files nest a few levels; a deeper
// text is refused as not JSON, so that no reader recurses without bound over a crafted file.
inline constexpr int kMaxJsonDepth = 64;

// Parses UTF-8 bytes; nothing when the text is not JSON or nests deeper than kMaxJsonDepth.
// Never throws.
std::optional<Json> parseJson(const QByteArray& bytes);

// Compact UTF-8 text of a value.
QByteArray dumpJson(const Json& value);

inline std::string toJsonString(const QString& text) {
    return text.toStdString();
}
inline QString fromJsonString(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace kiv
