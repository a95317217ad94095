/*
 * Splits a song's text file into header values and lyrics. parse walks the leading lines whose
 * first non-blank character is "#" and keeps the trimmed rest of each as a value by position. It
 * stops at the first other line, skips the blank lines after the header and keeps what remains as
 * the lyrics. The tempo and offset values are then read by the two helpers.
 */
#include "songmeta.h"

#include "core/music/songspace.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

namespace {

// A tempo must be a finite number: "inf" would pass a positive test and put every note at 0 s.
std::optional<double> decimalNumber(QString text) {
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Decimal digits with an optional sign; larger values than an int holds saturate.
int integerOrZero(const QString& text) {
    bool ok = false;
    // A number beyond qlonglong fails the conversion and gives 0; "3000000000" is clamped to
    // 2147483647.
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok)
        return 0;
    return static_cast<int>(
        std::clamp<qlonglong>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool isBlank(QStringView line) {
    return std::all_of(line.begin(), line.end(), isSongSpace);
}

} // namespace

SongMeta SongMeta::parse(const QString& text) {
    const QStringList lines =
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    QStringList values;
    qsizetype at = 0;
    for (; at < lines.size(); ++at) {
        const QString& line = lines[at];
        qsizetype first = 0;
        while (first < line.size() && isSongSpace(line[first]))
            ++first;
        // An empty or all-blank line also ends the header, as does any line whose first non-blank
        // character is not "#".
        if (first == line.size() || line[first] != u'#')
            break;
        // "#  Artist " gives "Artist"; a lone "#" gives an empty value that still takes its
        // position.
        values.append(trimSongSpace(QStringView(line).sliced(first + 1)));
    }
    // Only blank lines between the header and the lyrics are dropped; blanks within the lyric
    // lines stay.
    while (at < lines.size() && isBlank(lines[at]))
        ++at;

    SongMeta meta;
    // With no lines left after the header, the empty list joins to an empty text.
    meta.lyrics = trimSongSpaceEnd(lines.mid(at).join(u'\n'));
    if (values.size() >= 1)
        meta.artist = values[0];
    if (values.size() >= 2)
        meta.title = values[1];
    if (values.size() >= 3)
        meta.bpm = decimalNumber(values[2]);
    if (values.size() >= 4)
        meta.offsetMs = integerOrZero(values[3]);
    return meta;
}

} // namespace kiv
