#pragma once

#include <QString>

#include <optional>

// Number texts that the screens share, on top of core/base/numbers.h.
namespace kiv {

// A tempo factor as labels show it: "×" and the factor with two decimals and a decimal comma
// (0.75 -> "×0,75"). The editor's slider and notices, the practice status bar and result sheet.
QString tempoLabel(double factor);

// A decimal value as the editor's fields show it: two decimals with a decimal point (120 ->
// "120.00"), so that what is shown can be typed back as it stands.
QString fieldDecimal(double value);

// A decimal typed into a field: surrounding blanks ignored, a decimal comma or point, an optional
// sign and exponent. Nothing for any other text, and for infinities and NaN, which no field can
// hold.
std::optional<double> parseFieldDecimal(const QString& text);

} // namespace kiv
