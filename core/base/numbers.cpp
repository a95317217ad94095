/*
 * Turns numbers into text with a decimal point or comma, and durations into minutes and seconds;
 * each text form starts from fixedPoint or truncToInt.
 */
#include "numbers.h"

namespace kiv {

QString fixedPoint(double value, int decimals) {
    // QString::number always uses the C locale, never the user's, which is what files need.
    return QString::number(value, 'f', decimals);
}

QString decimalComma(double value, int decimals) {
    return fixedPoint(value, decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString decimalCommaTrimmed(double value, int maxDecimals) {
    QString text = fixedPoint(value, maxDecimals);
    // Zeros are trimmed only after a point, so 120 stays "120".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // -0.001 with two decimals trims to "-0", which shows as "0".
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text.replace(QLatin1Char('.'), QLatin1Char(','));
}

QString minutesSeconds(double seconds) {
    // Negative or NaN seconds clamp to 0, giving "0:00".
    const std::int64_t total = truncToInt(seconds, 0, std::numeric_limits<std::int32_t>::max());
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kiv
