#include "syllables.h"

#include <QChar>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

namespace {

// Syllables are cut by code point so that a letter outside the Basic Multilingual Plane is never
// split into its two UTF-16 halves.
using CodePoints = std::u32string;

bool isApostrophe(char32_t c) {
    return c == U'\'' || c == U'\u2019';
}

// Every Unicode letter and the two apostrophes; digits, punctuation and marks go.
CodePoints letters(const QString& text) {
    CodePoints kept;
    for (const char32_t c : text.toStdU32String())
        if (QChar::isLetter(c) || isApostrophe(c))
            kept.push_back(c);
    return kept;
}

// "й", "ъ", "ь" and the apostrophe are consonants here.
bool isVowel(char32_t c) {
    static const std::u32string_view kVowels = U"аеёиоуыэюяaeiouy";
    return kVowels.find(QChar::toLower(c)) != std::u32string_view::npos;
}

bool isLatin(const CodePoints& word) {
    return std::any_of(word.begin(), word.end(),
                       [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); });
}

QString toQString(const CodePoints& text) {
    return QString::fromStdU32String(text);
}

bool isOnlyHyphens(const QString& word) {
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c == u'-'; });
}

// Splits at runs of characters for which `isSeparator` holds; no empty pieces.
template <typename Pred> QStringList splitAtRuns(const QString& text, Pred isSeparator) {
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || isSeparator(text[i]);
        if (separator && start >= 0) {
            pieces.append(text.sliced(start, i - start));
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
        }
    }
    return pieces;
}

QStringList lines(const QString& text) {
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return unified.split(u'\n');
}

} // namespace

QStringList syllabify(const QString& word) {
    if (word.contains(u'-')) {
        QStringList syllables;
        for (const QString& part : word.split(u'-'))
            syllables.append(syllabify(part));
        return syllables;
    }

    const CodePoints w = letters(word);
    if (w.empty())
        return {};

    // Nuclei: maximal runs of vowels, [start, end).
    std::vector<std::pair<std::size_t, std::size_t>> nuclei;
    for (std::size_t i = 0; i < w.size();) {
        if (!isVowel(w[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < w.size() && isVowel(w[i]))
            ++i;
        nuclei.emplace_back(start, i);
    }

    // A silent final e (make, ride, tune) closes the syllable before it instead of making one.
    if (nuclei.size() >= 2 && isLatin(w)) {
        const auto [start, end] = nuclei.back();
        if (end - start == 1 && end == w.size() && (w[start] == U'e' || w[start] == U'E') && start > 0 &&
            !isVowel(w[start - 1]))
            nuclei.pop_back();
    }
    if (nuclei.size() < 2)
        return {toQString(w)};

    // Between two nuclei the last consonant opens the next syllable and the others close the
    // previous one; with none between them the cut falls right after the first nucleus.
    QStringList syllables;
    std::size_t from = 0;
    for (std::size_t i = 0; i + 1 < nuclei.size(); ++i) {
        const std::size_t gapStart = nuclei[i].second;
        const std::size_t gapEnd = nuclei[i + 1].first;
        const std::size_t cut = gapEnd > gapStart ? gapEnd - 1 : gapStart;
        if (cut > from)
            syllables.append(toQString(w.substr(from, cut - from)));
        from = cut;
    }
    if (from < w.size())
        syllables.append(toQString(w.substr(from)));
    return syllables;
}

QStringList chartTokensFromLyrics(const QString& text) {
    QStringList tokens;
    for (const QString& rawLine : lines(text)) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'[') || line.startsWith(u'#'))
            continue;
        for (const QString& word : splitAtRuns(line, [](QChar c) { return c.isSpace(); })) {
            if (isOnlyHyphens(word)) {
                for (qsizetype i = 0; i < word.size(); ++i)
                    tokens.append(QStringLiteral("-"));
                continue;
            }
            for (const QString& part : splitAtRuns(word, [](QChar c) { return c == u'-' || c == u'|'; })) {
                if (part.contains(u'_')) {
                    // The user asked for this part as it stands: one token, never split.
                    const QString whole = toQString(letters(QString(part).remove(u'_')));
                    if (!whole.isEmpty())
                        tokens.append(whole);
                } else {
                    tokens.append(syllabify(part));
                }
            }
        }
    }
    return tokens;
}

QString stripLyricsMarkup(const QString& text) {
    QStringList kept;
    for (const QString& line : lines(text)) {
        const auto firstBlank = std::find_if(line.begin(), line.end(), [](QChar c) { return !c.isSpace(); });
        if (firstBlank == line.end()) {
            kept.append(QString());
            continue;
        }
        if (*firstBlank == u'#')
            continue;
        QStringList words;
        for (QString word : splitAtRuns(line, [](QChar c) { return c == u' ' || c == u'\t'; })) {
            if (isOnlyHyphens(word))
                continue;
            word.remove(u'|').remove(u'_');
            if (!word.isEmpty())
                words.append(word);
        }
        kept.append(words.join(u' '));
    }
    return kept.join(u'\n');
}

} // namespace kiv
