#pragma once

#include "core/settings/records.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace kiv {

// The runs of one song in one transposition.
struct KeyStat {
    int shift = 0; // semitones, the records' `transpose`
    int runs = 0;
    double meanPoints = 0; // mean of the records' points
    int bestPoints = 0;
    double meanSpeed = 0;       // mean of the records' tempo factors
    QSet<QString> difficulties; // names of the levels sung
    std::int64_t lastTime = 0;  // latest record, ms since the epoch
};

// In which transposition the user sings a song best, worked out from its history, with a warning
// when the comparison is unfair (a slower tempo, mixed levels). Pure computation; any thread.
struct ComfortKey {
    QList<KeyStat> stats;             // best first
    std::optional<KeyStat> best;      // the first of `stats`; none without a run
    std::optional<KeyStat> unshifted; // the stat of shift 0, when the song was sung untransposed
    bool thin = true;                 // too little data to trust the choice
    std::optional<QString> caveat;

    // Only records with a percent above 0 count.
    static ComfortKey from(const QList<ResultRecord>& history);

    // At least two transpositions were sung.
    bool hasChoice() const { return stats.size() >= 2; }

    // "±0", "+2", or "−3" with the minus sign U+2212.
    static QString fmt(int semitones);
};

} // namespace kiv
