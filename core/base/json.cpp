#include "json.h"

namespace kiv {

std::optional<Json> parseJson(const QByteArray& bytes) {
    // The parser itself keeps its own stack, but copying or comparing a parsed value recurses
    // once per level: a value nested some 100 000 deep would overflow the stack there. The
    // callback sees every value's depth before the value is kept.
    bool tooDeep = false;
    const Json::parser_callback_t refuseDeep = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        if (depth >= kMaxJsonDepth &&
            (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
            tooDeep = true;
        return !tooDeep;
    };
    Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), refuseDeep, /*allow_exceptions=*/false);
    if (tooDeep || value.is_discarded())
        return std::nullopt;
    return value;
}

QByteArray dumpJson(const Json& value) {
    // Invalid UTF-8 in a string is replaced rather than thrown: texts come from QString and are
    // valid, but a dump must never fail half-way through a file.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace kiv
