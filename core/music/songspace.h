#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// The white space of song files: what the text file, the chart and file names trim and split at.
// It is the Unicode white space (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) and the byte-order mark U+FEFF, so a
// text saved with a byte-order mark reads like one without. Listed here rather than taken from
// QChar::isSpace, which leaves out U+FEFF and follows the Unicode version Qt was built with.
// Pure functions, any thread.
namespace kiv {

bool isSongSpace(QChar c);

// `text` without song white space at both ends, or at its end only.
QString trimSongSpace(QStringView text);
QString trimSongSpaceEnd(QStringView text);

// The pieces of `text` between runs of song white space; never an empty piece.
QStringList splitAtSongSpace(QStringView text);

// Whether `c` ends a line for some reader of a text file: LF, CR, VT, FF, U+001C..U+001E, U+0085,
// U+2028 and U+2029 (the line boundaries of Python's str.splitlines, a common judge).
bool isSongLineBreak(QChar c);

// `text` on one line: each run of line breaks becomes one space. A header value of the song's
// text file is one line, so an artist or title holding a break would end the header there.
QString withoutLineBreaks(QStringView text);

} // namespace kiv
