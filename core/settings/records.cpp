/*
 * Converts run records and best results to and from their stored text. A ResultRecord becomes a
 * JSON object with short keys. fromJson is lenient about numbers, taking any JSON number and
 * clamping it to the field's range, but strict about presence and type. A history is a JSON array
 * that is read all or nothing. A best result is a semicolon-joined line split back into its three
 * pieces.
 */
#include "records.h"

#include "core/base/numbers.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kiv {

namespace {

// Stored integers may be any JSON number; the fraction is dropped.
std::optional<std::int64_t> integerOf(const Json& value) {
    // An integer above the int64 range (JSON allows any) reads as the nearest one, not wrapped.
    if (value.is_number_unsigned())
        return std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max());
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Floats are truncated and bounded to half the int64 range; for example, 12.9 reads as 12.
    if (value.is_number_float())
        return truncToInt(value.get<double>(), std::numeric_limits<std::int64_t>::min() / 2,
                          std::numeric_limits<std::int64_t>::max() / 2);
    return std::nullopt;
}

// Narrows to int by clamping; for example, 5000000000 becomes 2147483647 rather than a wrapped
// value.
std::optional<int> intOf(const Json& value) {
    const auto n = integerOf(value);
    if (!n)
        return std::nullopt;
    return static_cast<int>(
        std::clamp<std::int64_t>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// out is overwritten even when parsing fails; callers rely only on the returned flag.
bool parseStrictInt(const QString& text, int& out) {
    bool ok = false;
    out = text.toInt(&ok, 10);
    return ok;
}

} // namespace

Json ResultRecord::toJson() const {
    Json json;
    json["o"] = points;
    json["r"] = percent;
    json["d"] = difficulty.toStdString();
    json["t"] = time;
    json["s"] = speed;
    json["x"] = transpose;
    // reactionMs is written whenever it is set, even at 0, unlike the later optional fields, which
    // skip zero.
    if (reactionMs)
        json["rt"] = *reactionMs;
    // hits is written only together with judged, so hits recorded with judged at 0 do not survive
    // a round trip.
    if (judged > 0) {
        json["h"] = hits;
        json["n"] = judged;
    }
    if (tonePercent > 0)
        json["a"] = tonePercent;
    if (practiceSec > 0)
        json["ps"] = practiceSec;
    // The badge is stored as the number 1, not a JSON boolean, because fromJson accepts only that
    // number.
    if (octaveBadge)
        json["l"] = 1;
    return json;
}

std::optional<ResultRecord> ResultRecord::fromJson(const Json& value) {
    if (!value.is_object())
        return std::nullopt;
    // A key holding JSON null counts as absent, so it takes the field's default.
    const auto field = [&value](const char* key) -> const Json* {
        const auto it = value.find(key);
        return it == value.end() || it->is_null() ? nullptr : &*it;
    };
    // An optional field that is present with the wrong type spoils the record, as a missing
    // required one does.
    const auto optionalInt = [&](const char* key, int fallback) -> std::optional<int> {
        const Json* v = field(key);
        return v ? intOf(*v) : std::optional<int>(fallback);
    };

    ResultRecord record;
    const Json* points = field("o");
    const Json* percent = field("r");
    const Json* time = field("t");
    // For example, {"o":80,"r":75} without "t" is rejected.
    if (!points || !percent || !time)
        return std::nullopt;
    const auto o = intOf(*points);
    const auto r = intOf(*percent);
    const auto t = integerOf(*time);
    if (!o || !r || !t)
        return std::nullopt;
    record.points = *o;
    record.percent = *r;
    record.time = *t;

    // A field that is absent keeps its default: an empty difficulty and a speed of 1.0.
    if (const Json* d = field("d")) {
        if (!d->is_string())
            return std::nullopt;
        record.difficulty = QString::fromStdString(d->get<std::string>());
    }
    if (const Json* s = field("s")) {
        if (!s->is_number())
            return std::nullopt;
        record.speed = s->get<double>();
    }
    if (const Json* rt = field("rt")) {
        const auto reaction = intOf(*rt);
        if (!reaction)
            return std::nullopt;
        record.reactionMs = *reaction;
    }
    const auto x = optionalInt("x", 0);
    const auto h = optionalInt("h", 0);
    const auto n = optionalInt("n", 0);
    const auto a = optionalInt("a", 0);
    const auto ps = optionalInt("ps", 0);
    if (!x || !h || !n || !a || !ps)
        return std::nullopt;
    record.transpose = *x;
    record.hits = *h;
    record.judged = *n;
    record.tonePercent = *a;
    record.practiceSec = *ps;
    // Any other value, such as true or "1", reads as false without rejecting the record.
    if (const Json* l = field("l"))
        record.octaveBadge = l->is_number() && l->get<double>() == 1.0;
    return record;
}

QString BestResult::toText() const {
    return QStringLiteral("%1;%2;%3").arg(points).arg(percent).arg(difficulty);
}

std::optional<BestResult> BestResult::fromText(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char(';'));
    // For example, "80;75" splits into two pieces and is rejected.
    if (pieces.size() != 3)
        return std::nullopt;
    BestResult best;
    if (!parseStrictInt(pieces[0], best.points) || !parseStrictInt(pieces[1], best.percent))
        return std::nullopt;
    best.difficulty = pieces[2];
    return best;
}

// One unreadable element fails the whole history rather than being dropped.
std::optional<QList<ResultRecord>> historyFromJsonText(const QString& text) {
    const auto json = parseJson(text.toUtf8());
    if (!json || !json->is_array())
        return std::nullopt;
    QList<ResultRecord> history;
    history.reserve(static_cast<qsizetype>(json->size()));
    for (const Json& element : *json) {
        auto record = ResultRecord::fromJson(element);
        if (!record)
            return std::nullopt;
        history.append(std::move(*record));
    }
    return history;
}

QString historyToJsonText(const QList<ResultRecord>& history) {
    Json list = Json::array();
    for (const ResultRecord& record : history)
        list.push_back(record.toJson());
    return QString::fromUtf8(dumpJson(list));
}

} // namespace kiv
