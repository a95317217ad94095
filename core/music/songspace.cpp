/*
 * Defines the song white space and line-break sets by code unit, and the trims, split and line
 * folding built on them. Each test looks at single UTF-16 code units, so a surrogate half never
 * matches and characters outside the Basic Multilingual Plane pass through unchanged.
 */
#include "songspace.h"

namespace kiv {

bool isSongSpace(QChar c) {
    const char16_t u = c.unicode();
    // 0x09..0x0D are tab, LF, VT, FF and CR.
    if ((u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680)
        return true;
    if (u >= 0x2000 && u <= 0x200A)
        return true;
    return u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QString trimSongSpace(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSongSpace(text[begin]))
        ++begin;
    while (end > begin && isSongSpace(text[end - 1]))
        --end;
    // When the text is all blank, begin meets end and the slice is empty.
    return text.sliced(begin, end - begin).toString();
}

QString trimSongSpaceEnd(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && isSongSpace(text[end - 1]))
        --end;
    return text.first(end).toString();
}

QStringList splitAtSongSpace(QStringView text) {
    QStringList pieces;
    qsizetype start = -1;
    // The loop runs one past the end and treats that position as a space, so the last piece is
    // appended without an extra step; "  a  b " gives "a" and "b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isSongSpace(text[i]);
        if (space && start >= 0) {
            pieces.append(text.sliced(start, i - start).toString());
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return pieces;
}

bool isSongLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // U+001C..U+001E count as breaks here but are not song white space, so withoutLineBreaks turns
    // them into a space.
    return (u >= 0x0A && u <= 0x0D) || (u >= 0x1C && u <= 0x1E) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString withoutLineBreaks(QStringView text) {
    QString line;
    line.reserve(text.size());
    bool inBreak = false;
    for (const QChar c : text) {
        if (isSongLineBreak(c)) {
            // Only the first break of a run writes a space, so "a\r\n\nb" gives "a b".
            if (!inBreak)
                line += u' ';
            inBreak = true;
        } else {
            line += c;
            inBreak = false;
        }
    }
    return line;
}

} // namespace kiv
