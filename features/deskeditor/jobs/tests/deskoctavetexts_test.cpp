/*
 * Tests the Russian texts of the octave check. octaveDialogText builds the dialog body from a
 * verdict, its bars and the track's name, and adds the action button only for a shift. Next to it
 * come the case of "notes" after a number, the short notice shown before a trial only for a shift,
 * the waiting text and the word for a number of octaves.
 */
#include "features/deskeditor/jobs/deskoctavetexts.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Builds a verdict with needed fixed at 12 and 40 notes by default. The counts map octave offsets
// (0, ±1, ±2) to the number of notes heard there.
OctaveVerdict verdictOf(OctaveVerdictKind kind, std::map<int, int> counts, int analysed, int total = 40,
                        int shiftSemitones = 0) {
    OctaveVerdict verdict;
    verdict.kind = kind;
    verdict.counts = std::move(counts);
    verdict.analysed = analysed;
    verdict.totalNotes = total;
    verdict.shiftSemitones = shiftSemitones;
    verdict.needed = 12;
    return verdict;
}

TEST(OctaveTexts, wordTheDialogOfEachVerdict) {
    const struct {
        const char* name;
        OctaveVerdict verdict;
        std::vector<std::int64_t> bars;
        const char* text;
        const char* action;
    } cases[] = {
        {"match",
         verdictOf(OctaveVerdictKind::match, {{0, 18}, {-1, 2}}, 25),
         {},
         "Октава партии совпадает с вокалом «Вокал»: 18 из 25 нот, где голос слышен уверенно. Если пробный "
         "заход "
         "всё равно не засчитывает ноты, включи «Файл → Пробный заход: игнорировать октаву».",
         nullptr},
        {"an octave lower",
         verdictOf(OctaveVerdictKind::shift, {{0, 2}, {-1, 16}}, 20, 30, -12),
         {3},
         "Голос в «Вокал» звучит на октаву НИЖЕ нот: так в 16 из 20 нот, где он слышен уверенно (совпадают — "
         "2). "
         "Похоже, партия записана выше, чем поёт исполнитель: на сложности «Средне» и «Сложно» засчитывалось "
         "бы "
         "только пение на октаву выше оригинала.",
         "Сдвинуть все ноты на октаву вниз"},
        {"two octaves higher",
         verdictOf(OctaveVerdictKind::shift, {{2, 14}}, 14, 30, 24),
         {},
         "Голос в «Вокал» звучит на две октавы ВЫШЕ нот: так в 14 из 14 нот, где он слышен уверенно "
         "(совпадают — 0). "
         "Похоже, партия записана ниже, чем поёт исполнитель: на сложности «Средне» и «Сложно» засчитывалось "
         "бы "
         "только пение на две октавы ниже оригинала.",
         "Сдвинуть все ноты на две октавы вверх"},
        {"mixed, one bar",
         verdictOf(OctaveVerdictKind::mixed, {{0, 7}, {-1, 13}}, 22),
         {5},
         "Однозначного ответа нет: из 22 нот, где голос слышен уверенно, совпадают 7, голос ниже на октаву — "
         "13, "
         "выше на октаву — 0. Возможно, сдвинута часть партии — такт 5. Выдели эти ноты и нажми Shift+↑/↓.",
         nullptr},
        {"mixed, two octaves both ways, no bars",
         verdictOf(OctaveVerdictKind::mixed, {{0, 5}, {-2, 4}, {2, 3}}, 12),
         {},
         "Однозначного ответа нет: из 12 нот, где голос слышен уверенно, совпадают 5, голос ниже на октаву — "
         "0, "
         "выше на октаву — 0, ниже на две октавы — 4, выше на две октавы — 3.",
         nullptr},
        {"mixed, nine bars",
         verdictOf(OctaveVerdictKind::mixed, {{0, 9}, {1, 9}}, 18),
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         "Однозначного ответа нет: из 18 нот, где голос слышен уверенно, совпадают 9, голос ниже на октаву — "
         "0, "
         "выше на октаву — 9. Возможно, сдвинута часть партии — такты 1, 2, 3, 4, 5, 6, 7, 8 и дальше. "
         "Выдели эти "
         "ноты и нажми Shift+↑/↓.",
         nullptr},
        {"too few heard",
         verdictOf(OctaveVerdictKind::notEnoughData, {{0, 1}}, 11, 40),
         {},
         "Голос уверенно слышен только в 11 нотах из 40 — этого мало для вывода. Проверь, что «Вокал» — "
         "отдельный "
         "вокал и что «Сдвиг нот» (мс) совпадает с минусом.",
         nullptr},
        {"heard, rarely at any octave",
         verdictOf(OctaveVerdictKind::notEnoughData, {{0, 3}, {1, 2}}, 21, 40),
         {},
         "Голос слышен в 21 ноте из 40, но лишь в 5 из них высота совпадает с нотой хотя бы в какой-то "
         "октаве — "
         "этого мало для вывода. Проверь «Сдвиг нот» (мс) и BPM: похоже, ноты не совпадают с голосом по "
         "времени. "
         "Или вокал «Вокал» в другой тональности.",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OctaveDialogText text = octaveDialogText(c.verdict, c.bars, QStringLiteral("Вокал"));
        EXPECT_EQ(text.text, QString(c.text));
        // Cases with no action expect no button at all, not an empty one.
        EXPECT_EQ(text.action, c.action ? std::optional<QString>(c.action) : std::nullopt);
    }
}

// Numbers ending in 1, except those ending in 11, take the singular; 0, 5, 11, 12 and 111 take the
// plural.
TEST(OctaveTexts, nameNotesInTheDativeOrThePrepositionalPlural) {
    for (const int one : {1, 21, 101})
        EXPECT_EQ(octaveInNotes(one), QString::number(one) + " ноте");
    for (const int many : {0, 5, 11, 12, 111})
        EXPECT_EQ(octaveInNotes(many), QString::number(many) + " нотах");
}

TEST(OctaveTexts, noticeAShiftBeforeATrialAndNothingElse) {
    // A shift of +12 means the notes are an octave below the vocal, and the count is the ±1 notes
    // out of those analysed: 15 of 17.
    EXPECT_EQ(octaveTestNotice(verdictOf(OctaveVerdictKind::shift, {{0, 1}, {1, 15}}, 17, 30, 12), "vox"),
              QString("Похоже, ноты на октаву ниже вокала «vox» (15 из 17). Проверь: Правка → «Сверить "
                      "октаву с вокалом»"));
    EXPECT_EQ(octaveTestNotice(verdictOf(OctaveVerdictKind::shift, {{-2, 15}}, 15, 30, -24), "vox"),
              QString("Похоже, ноты на две октавы выше вокала «vox» (15 из 15). Проверь: Правка → «Сверить "
                      "октаву с вокалом»"));
    // Only a shift gives a notice; match, mixed and not enough data all give none.
    for (const auto kind :
         {OctaveVerdictKind::match, OctaveVerdictKind::mixed, OctaveVerdictKind::notEnoughData})
        EXPECT_FALSE(octaveTestNotice(verdictOf(kind, {{0, 20}}, 20), "vox"));
    EXPECT_EQ(octaveWaitText("vocal"), QString("Слушаем вокал «vocal»… Обычно это 5–15 с."));
    // The sign is ignored: −1 and 1 both read as one octave.
    EXPECT_EQ(octavesWord(-1), QString("октаву"));
    EXPECT_EQ(octavesWord(2), QString("две октавы"));
}

} // namespace
} // namespace kiv
