#pragma once

#include <QString>

namespace kiv {

// The Russian plural form for n, chosen by its absolute value: last two digits 11 to 14 ->
// `many`; else last digit 1 -> `one`, 2 to 4 -> `few`, anything else -> `many`. The number is
// not inserted; callers pass the three forms ("шаг", "шага", "шагов"), possibly the same text
// twice for a genitive ("слога", "слогов", "слогов").
QString pluralRu(int n, const QString& one, const QString& few, const QString& many);

} // namespace kiv
