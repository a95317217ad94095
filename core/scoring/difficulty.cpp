/*
 * Keeps the four scoring levels in one static table, finds them by position or by exact name, and
 * turns a run's hit fraction into points and percentages.
 */
#include "difficulty.h"

#include "core/base/numbers.h"

#include <algorithm>

namespace kiv {

namespace {

const std::array<Difficulty, 4>& levels() {
    // Each row follows the field order of Difficulty. The row order is the order that all()
    // returns and that the four getters index. The table lives for the whole program, so the
    // pointers and references handed out stay valid.
    static const std::array<Difficulty, 4> kLevels = {{
        {QStringLiteral("Очень легко"), 100, 0.12, true, 0.2, 50},
        {QStringLiteral("Легко"), 100, 0.12, true, 0.35, 68},
        {QStringLiteral("Средне"), 60, 0.08, false, 0.5, 84},
        {QStringLiteral("Сложно"), 45, 0.07, false, 0.6, 100},
    }};
    return kLevels;
}

} // namespace

const Difficulty& Difficulty::veryEasy() {
    return levels()[0];
}
const Difficulty& Difficulty::easy() {
    return levels()[1];
}
const Difficulty& Difficulty::medium() {
    return levels()[2];
}
const Difficulty& Difficulty::hard() {
    return levels()[3];
}

std::span<const Difficulty> Difficulty::all() {
    return levels();
}

// A linear search with exact, case-sensitive matching. An unknown or empty name gives nullptr.
const Difficulty* Difficulty::byName(const QString& name) {
    for (const Difficulty& level : levels())
        if (level.name == name)
            return &level;
    return nullptr;
}

int ScoreResult::percent() const {
    return static_cast<int>(roundToInt(hitFraction * 100.0));
}

int ScoreResult::avgTonePercent() const {
    return static_cast<int>(roundToInt(toneFraction * 100.0));
}

// For example, medium (84 points) at fraction 0.5 gives 42. A fraction of 1.7 is clamped to 1 and
// gives 84, and NaN is first set to 0, because clamp cannot order NaN.
int objectiveScore(const Difficulty& difficulty, double fraction) {
    if (std::isnan(fraction))
        fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    return static_cast<int>(roundToInt(difficulty.maxPoints * fraction, 0, 100));
}

} // namespace kiv
