/*
 * Tests syllable splitting of Russian and English words, the chart tokens made from marked-up
 * lyrics, and the plain lyrics left after the markup is stripped. All inputs are tables of UTF-8
 * literals.
 */
#include "core/music/syllables.h"

#include <gtest/gtest.h>
#include <initializer_list>

namespace kiv {
namespace {

// Builds a QStringList from UTF-8 literals so that expected values compare directly with the
// functions' results.
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

TEST(Syllables, splitsWordsAtTheirVowelNuclei) {
    // Of the consonants between two vowels, all but the last go to the earlier syllable (сест-ра,
    // здравст-вуй). Adjacent vowels stay in one syllable (моя, poem), an English final e adds no
    // syllable, and characters that are not letters are dropped or split words.
    const struct {
        const char* word;
        QStringList syllables;
    } cases[] = {
        {"молоко", list({"мо", "ло", "ко"})},
        {"сестра", list({"сест", "ра"})},
        {"здравствуйте", list({"здравст", "вуй", "те"})},
        {"объём", list({"об", "ъём"})},
        {"моя", list({"моя"})},
        {"аист", list({"аист"})},
        {"МОЛОКО", list({"МО", "ЛО", "КО"})},
        {"Ёлка", list({"Ёл", "ка"})},
        {"idea", list({"i", "dea"})},
        {"music", list({"mu", "sic"})},
        {"poem", list({"poem"})},
        {"make", list({"make"})},
        {"ride", list({"ride"})},
        {"tune", list({"tune"})},
        {"apple", list({"apple"})},
        {"TAKE", list({"TAKE"})},
        {"the", list({"the"})},
        {"don't", list({"don't"})},
        {"дом", list({"дом"})},
        {"вз", list({"вз"})},
        {"2раза", list({"ра", "за"})},
        {"«ура!»", list({"у", "ра"})},
        {"при-вет", list({"при", "вет"})},
        {"-ла--ла-", list({"ла", "ла"})},
        {"", {}},
        {"!?", {}},
        // A letter outside the Basic Multilingual Plane opens the second syllable whole.
        {"ma\U0001D401a", list({"ma", "\U0001D401a"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(syllabify(QString::fromUtf8(c.word)), c.syllables) << c.word;
}

TEST(Syllables, makesOneTokenPerNoteFromMarkedLyrics) {
    // Inside words, - and | split and _ joins the parts into one token. A lone - or -- gives one
    // "-" token per hyphen. Comment lines and a [section] line alone give nothing, but a bracketed
    // word inside a line is split like any other word.
    const struct {
        const char* text;
        QStringList tokens;
    } cases[] = {
        {"при-вет ми|ру", list({"при", "вет", "ми", "ру"})},
        {"мо_ло_ко", list({"молоко"})},
        {"да --", list({"да", "-", "-"})},
        {"# только комментарий\n[Куплет]\n\n  \t\n  # ещё", {}},
        {"— !!!", {}},
        {"___", {}},
        {"раз\r\nдва\r\n", list({"раз", "два"})},
        {"молоко\tсестра\u00A0idea\u3000да", list({"мо", "ло", "ко", "сест", "ра", "i", "dea", "да"})},
        {"a_b-c|||де-", list({"ab", "c", "де"})},
        {"«мо_ло»", list({"моло"})},
        {"o_o! -", list({"oo", "-"})},
        {"ла [припев] ла", list({"ла", "при", "пев", "ла"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chartTokensFromLyrics(QString::fromUtf8(c.text)), c.tokens) << c.text;
}

TEST(Syllables, stripsMarkupIntoPlainLyrics) {
    // Stripping keeps hyphens inside words and keeps section lines. It removes | and _, lone
    // markup and comment lines, turns CRLF into LF and folds runs of blanks to one space; a #
    // inside a word stays.
    const struct {
        const char* text;
        const char* plain;
    } cases[] = {
        {"при-вет ми|ру --", "при-вет миру"},
        {"[Куплет]\nмо_ло_ко", "[Куплет]\nмолоко"},
        {"раз\n\u00A0\u3000# комментарий\nдва", "раз\nдва"},
        {"раз\r\n\r\n  \r\nдва\r\n", "раз\n\n\nдва\n"},
        {"a  \t b", "a b"},
        {"- | _", ""},
        {"#", ""},
        {"one#two", "one#two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripLyricsMarkup(QString::fromUtf8(c.text)), QString::fromUtf8(c.plain)) << c.text;
}

} // namespace
} // namespace kiv
