#pragma once

#include "core/base/json.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace kiv {

// One finished run of a song, as its history keeps it. Stored as a JSON object whose short keys
// are written in field order; the optional ones only when they carry something.
struct ResultRecord {
    int points = 0;                // "o", 0 to 100
    int percent = 0;               // "r"
    QString difficulty;            // "d", the level's name
    std::int64_t time = 0;         // "t", end of the run, ms since the epoch
    double speed = 1.0;            // "s", tempo factor
    int transpose = 0;             // "x", semitones
    std::optional<int> reactionMs; // "rt", harmony runs only
    int hits = 0;                  // "h", written when judged > 0
    int judged = 0;                // "n", written when > 0
    int tonePercent = 0;           // "a", written when > 0
    int practiceSec = 0;           // "ps", written when > 0
    bool octaveBadge = false;      // "l" = 1, written only when true

    Json toJson() const;
    // Nothing when a required number ("o", "r", "t") is missing or a field has the wrong type.
    static std::optional<ResultRecord> fromJson(const Json& value);

    bool operator==(const ResultRecord&) const = default;
};

// The best run of one song. Stored as "points;percent;difficulty".
struct BestResult {
    int points = 0;
    int percent = 0;
    QString difficulty;

    QString toText() const;
    // Nothing unless the text has exactly three pieces and the first two are integers.
    static std::optional<BestResult> fromText(const QString& text);

    bool operator==(const BestResult&) const = default;
};

// A whole history as stored under "hist:"; nothing when any element cannot be read.
std::optional<QList<ResultRecord>> historyFromJsonText(const QString& text);
QString historyToJsonText(const QList<ResultRecord>& history);

} // namespace kiv
