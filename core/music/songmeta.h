#pragma once

#include <QString>

#include <optional>

namespace kiv {

// The header values and lyrics of a song's text file, read as the phone reads them. Header lines
// are the leading lines whose first non-blank character is "#"; their values by position are the
// artist, the title, the tempo and the note offset. A value.
struct SongMeta {
    std::optional<QString> artist; // header value 1
    std::optional<QString> title;  // header value 2
    std::optional<double> bpm;     // header value 3, "," read as the decimal point; not range-checked
    int offsetMs = 0;              // header value 4 when it is an integer, else 0
    QString lyrics;                // the lines after the header, trailing white space removed

    // Never fails: what is missing or unreadable is absent (or 0). Any thread.
    static SongMeta parse(const QString& text);

    bool operator==(const SongMeta&) const = default;
};

} // namespace kiv
