#include "practicetime.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kiv {

namespace PracticeTime {

int dayKey(std::int64_t msSinceEpoch) {
    const QDate date = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime).date();
    return static_cast<int>(QDate(1970, 1, 1).daysTo(date));
}

int legacySecFrom(const QList<std::int64_t>& sortedRunTimesMs) {
    if (sortedRunTimesMs.isEmpty())
        return 0;
    // 60 s stands for one run; a pause of over half an hour starts a new practice period.
    constexpr std::int64_t kRunSec = 60;
    constexpr std::int64_t kNewPeriodGapSec = 1800;
    constexpr std::int64_t kMaxGapSec = 300;
    std::int64_t total = kRunSec;
    for (qsizetype i = 1; i < sortedRunTimesMs.size(); ++i) {
        const std::int64_t earlier = sortedRunTimesMs[i - 1];
        const std::int64_t later = sortedRunTimesMs[i];
        // A negative gap adds nothing. The times come from the settings file, so the gap between
        // two of them may exceed the int64 range: it is taken in uint64, where any later minus
        // earlier fits.
        if (later < earlier)
            continue;
        const std::uint64_t gapSec =
            (static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier)) / 1000;
        if (gapSec > std::uint64_t(kNewPeriodGapSec))
            total += kRunSec;
        else
            total += std::min(static_cast<std::int64_t>(gapSec), kMaxGapSec);
    }
    total -= total % 300;
    return static_cast<int>(std::min<std::int64_t>(total, std::numeric_limits<int>::max()));
}

} // namespace PracticeTime

void SungClock::begin(double t) {
    m_total = 0;
    m_last = t;
}

void SungClock::step(double t) {
    const double d = t - m_last;
    if (!std::isfinite(d)) {
        m_last = t;
    } else if (d > 0 && d < 0.5) {
        m_total += d;
        m_last = t;
    } else if (d >= 0.5 || d <= -0.5) {
        // A seek or a loop: move on without counting.
        m_last = t;
    }
}

void SungClock::reset() {
    m_total = 0;
}

} // namespace kiv
