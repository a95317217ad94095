#include "json.h"

namespace kiv {

std::optional<Json> parseJson(const QByteArray& bytes) {
    Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

QByteArray dumpJson(const Json& value) {
    // Invalid UTF-8 in a string is replaced rather than thrown: texts come from QString and are
    // valid, but a dump must never fail half-way through a file.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace kiv
