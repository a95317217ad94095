#pragma once

#include <QString>
#include <QStringList>

// Lyrics as typed by the user, turned into one token per note, and back into plain lyrics.
// Pure functions, any thread. Characters are Unicode code points: letters are any Unicode letter,
// white space is Unicode white space, and vowels are compared after lower-casing each code point.
//
// Markup: a line whose first non-blank character is "#" is a comment; a line starting with "["
// is a section label (no tokens, but kept in plain lyrics); "-" or "|" inside a word is a
// syllable boundary; a word of hyphens only holds the previous syllable for that many notes; "_"
// keeps a part whole.
namespace kiv {

// The syllables of one word (possibly none). Digits and punctuation are dropped; neighbouring
// vowels form one nucleus; between two nuclei the last consonant opens the next syllable; a
// silent final "e" of a Latin-script word does not make a syllable (make, apple).
// молоко -> мо, ло, ко; сестра -> сест, ра; idea -> i, dea; 2раза -> ра, за.
QStringList syllabify(const QString& word);

// The tokens of a lyrics text in reading order: syllables, and "-" for each continuation.
// при-вет ми|ру -> при, вет, ми, ру; мо_ло_ко -> молоко; да -- -> да, -, -.
QStringList chartTokensFromLyrics(const QString& text);

// The text without comment lines and continuation words, with "|" and "_" removed and words
// joined by single spaces; section labels, blank lines (as empty lines) and "-" inside words stay.
// Lines are joined with LF; CR LF line ends are read as LF.
QString stripLyricsMarkup(const QString& text);

} // namespace kiv
