#include "pluralru.h"

#include <cstdint>
#include <cstdlib>

namespace kiv {

QString pluralRu(int n, const QString& one, const QString& few, const QString& many) {
    // Widened first: the absolute value of the most negative int does not fit an int.
    const std::int64_t abs = std::llabs(static_cast<long long>(n));
    const std::int64_t lastTwo = abs % 100;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    const std::int64_t last = abs % 10;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

} // namespace kiv
