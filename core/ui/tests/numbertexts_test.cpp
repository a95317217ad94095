/*
 * Checks the number text helpers: tempo labels use the times sign, two decimals and a comma, field
 * text uses two decimals with a point, and parsing accepts either separator.
 */
#include "core/ui/numbertexts.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(NumberTexts, tempoLabelsUseTheTimesSignTwoDecimalsAndAComma) {
    const struct {
        double factor;
        const char* label;
    } cases[] = {{0.75, "×0,75"}, {1.0, "×1,00"}, {1.5, "×1,50"},
                 {1.8, "×1,80"},  {0.1, "×0,10"}, {2.0, "×2,00"}};
    for (const auto& c : cases)
        EXPECT_EQ(tempoLabel(c.factor), QString::fromUtf8(c.label)) << c.factor;
}

TEST(NumberTexts, fieldsShowTwoDecimalsWithAPointAndReadACommaOrAPoint) {
    EXPECT_EQ(fieldDecimal(120), "120.00");
    EXPECT_EQ(fieldDecimal(0.9), "0.90");
    EXPECT_EQ(parseFieldDecimal(fieldDecimal(128.5)), 128.5); // what is shown reads back

    const struct {
        const char* typed;
        std::optional<double> value;
    } cases[] = {
        {"1,5", 1.5}, {" 2.25 ", 2.25}, {"-0,5", -0.5}, {"3", 3.0},   {"1e3", 1000.0},
        {"", {}},     {"abc", {}},      {"1,2,3", {}},  {"1.5x", {}}, {"inf", {}},
        {"-inf", {}}, {"nan", {}},      {"1e400", {}},
    };
    // Per the table, surrounding spaces and an exponent are accepted, while blank text, trailing
    // characters, two commas, infinities, NaN and a value overflowing a double such as 1e400 all
    // give an empty optional.
    for (const auto& c : cases)
        EXPECT_EQ(parseFieldDecimal(QString::fromUtf8(c.typed)), c.value) << c.typed;
}

} // namespace
} // namespace kiv
