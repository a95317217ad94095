#include "numbertexts.h"

#include "core/base/numbers.h"

#include <cmath>

namespace kiv {

QString tempoLabel(double factor) {
    return QStringLiteral("×") + decimalComma(factor, 2);
}

QString fieldDecimal(double value) {
    return fixedPoint(value, 2);
}

std::optional<double> parseFieldDecimal(const QString& text) {
    QString typed = text.trimmed();
    typed.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    // QString::toDouble reads the C locale, whatever the user's: the point is the separator.
    const double value = typed.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace kiv
