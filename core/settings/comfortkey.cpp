/*
 * Ranks the transpositions a song was sung in by the mean points of its runs. from groups the
 * history by each record's transpose into KeyStat entries and averages their points and tempo. It
 * then sorts the entries and derives the best one, the untransposed one, a thin flag and an
 * optional Russian caveat that warns when tempo or mixed levels skew the comparison. fmt renders a
 * semitone shift for display.
 */
#include "comfortkey.h"

#include "core/base/numbers.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>

namespace kiv {

namespace {

// Below this a slower tempo in the best key is rounding noise, not an easier run.
constexpr double kSpeedCaveatGap = 0.049;

} // namespace

ComfortKey ComfortKey::from(const QList<ResultRecord>& history) {
    ComfortKey key;
    QList<KeyStat> stats;
    // byShift maps a shift to its index in stats. pointSums and speedSums run parallel to stats by
    // that index, so all three must grow together.
    QHash<int, qsizetype> byShift;
    QList<double> pointSums, speedSums;
    QSet<QString> allDifficulties;
    for (const ResultRecord& record : history) {
        // Records at 0 percent or below are skipped entirely: they add no run, speed or
        // difficulty.
        if (record.percent <= 0)
            continue;
        auto found = byShift.constFind(record.transpose);
        qsizetype at = 0;
        if (found == byShift.constEnd()) {
            at = stats.size();
            byShift.insert(record.transpose, at);
            KeyStat stat;
            stat.shift = record.transpose;
            stats.append(stat);
            pointSums.append(0);
            speedSums.append(0);
        } else {
            at = *found;
        }
        KeyStat& stat = stats[at];
        ++stat.runs;
        pointSums[at] += record.points;
        speedSums[at] += record.speed;
        stat.bestPoints = std::max(stat.bestPoints, record.points);
        stat.lastTime = std::max(stat.lastTime, record.time);
        stat.difficulties.insert(record.difficulty);
        allDifficulties.insert(record.difficulty);
    }
    if (stats.isEmpty())
        return key;

    for (qsizetype i = 0; i < stats.size(); ++i) {
        // runs is at least 1 here, since a stat is only created for a counted record.
        stats[i].meanPoints = pointSums[i] / stats[i].runs;
        stats[i].meanSpeed = speedSums[i] / stats[i].runs;
    }
    // Orders by higher mean points, then more runs, then the shift nearest zero. For example, with
    // equal means and run counts, ±0 ranks before +2, and +2 before −3.
    std::stable_sort(stats.begin(), stats.end(), [](const KeyStat& a, const KeyStat& b) {
        if (a.meanPoints != b.meanPoints)
            return a.meanPoints > b.meanPoints;
        if (a.runs != b.runs)
            return a.runs > b.runs;
        return std::abs(a.shift) < std::abs(b.shift);
    });

    key.stats = stats;
    key.best = stats.first();
    for (const KeyStat& stat : stats)
        if (stat.shift == 0)
            key.unshifted = stat;
    // Thin when only one key was sung or the winner rests on a single run. For example, +2 with
    // one run at 90 against ±0 with five runs at 80 is thin.
    key.thin = stats.size() == 1 || key.best->runs < 2;
    if (stats.size() >= 2) {
        const KeyStat& second = stats[1];
        // The tempo caveat takes precedence over the difficulty one. It fires only when the
        // runner-up was sung faster by more than 0.049; for example, 0.90x against 1.00x gives a
        // gap of 0.10.
        if (second.meanSpeed - key.best->meanSpeed > kSpeedCaveatGap) {
            key.caveat = QStringLiteral("В этой тональности ты пел медленнее (") +
                         fixedPoint(key.best->meanSpeed, 2) + QStringLiteral("x против ") +
                         fixedPoint(second.meanSpeed, 2) +
                         QStringLiteral("x), так что часть выигрыша — от темпа, а не от тональности.");
        } else if (allDifficulties.size() >= 2) {
            // Difficulties are gathered across all keys, not just the top two.
            key.caveat = QStringLiteral(
                "Заходы шли на разных сложностях — баллы между тональностями сравнимы лишь приблизительно.");
        }
    }
    return key;
}

QString ComfortKey::fmt(int semitones) {
    if (semitones == 0)
        return QStringLiteral("±0");
    // Negating in long long keeps INT_MIN from overflowing.
    if (semitones < 0)
        return QChar(0x2212) + QString::number(-static_cast<long long>(semitones));
    return QLatin1Char('+') + QString::number(semitones);
}

} // namespace kiv
