#pragma once

#include "core/base/json.h"
#include "core/scoring/difficulty.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kiv {

// How the sung guide is voiced. The practice settings sheet edits it and the settings keep the
// last choice under "timbre:last".
enum class TimbreMode { none, vowel, randomVowel, syllable, randomSyllable };

// How the chosen vowels are spread over the guide.
enum class VowelLayout { perRepeat, perNote, random };

QString timbreModeName(TimbreMode mode);
QString vowelLayoutName(VowelLayout layout);

// The six course vowels in course order, and the nine syllables (the first is the default).
const QStringList& courseVowels();
const QStringList& timbreSyllables();

// Those of the course vowels that `vowels` contains, in course order; anything else is dropped
// and repetitions collapse.
QStringList courseVowelOrder(const QStringList& vowels);

struct TimbreChoice {
    TimbreMode mode = TimbreMode::none;
    QStringList vowels{QStringLiteral("А")}; // course order, never empty
    VowelLayout layout = VowelLayout::perRepeat;
    QString syllable = QStringLiteral("На");

    // {"m": mode, "v": vowels, "l": layout, "s": syllable}, in this order.
    Json toJson() const;
    // Any decoded JSON value; whatever cannot be read falls back to the defaults.
    static TimbreChoice fromJson(const Json& value);

    // randomVowel when the mode is vowel, the layout random and at least two vowels are chosen.
    TimbreMode appliedMode() const;

    bool operator==(const TimbreChoice&) const = default;
};

// How an exercise moves through keys from one repeat to the next.
enum class KeyOrder {
    same,   // every repeat in one key
    up,     // each repeat a semitone higher
    upDown, // up to the highest key, then back down
    down,   // each repeat a semitone lower
    random, // each repeat in a random key
};

// The key options of an exercise. No exercise is started in this program: the values are only
// carried from the settings sheet to the run.
struct ExerciseOptions {
    KeyOrder keyOrder = KeyOrder::up;
    int keySpread = 5;                 // semitones the keys spread over
    std::optional<QList<int>> keys;    // explicit keys, semitones; carried, never read here
    std::optional<std::uint32_t> seed; // seed of the random order; carried, never read here

    // A copy in which every value that is given replaces its field.
    struct Changes {
        std::optional<KeyOrder> keyOrder = std::nullopt;
        std::optional<int> keySpread = std::nullopt;
        std::optional<QList<int>> keys = std::nullopt;
        std::optional<std::uint32_t> seed = std::nullopt;
    };
    ExerciseOptions copyWith(const Changes& changes) const;

    bool operator==(const ExerciseOptions&) const = default;
};

// A run's place in a lesson.
struct LessonSlot {
    int number = 1;
    int total = 1;
    bool block = false; // a lesson block rather than a numbered exercise

    // "Урок · блок N" for a block, else "Урок · N из M".
    QString label() const;
};

// What a lesson run's practice screen answers when it closes.
struct LessonBlockResult {
    std::optional<ScoreResult> score;
    bool flag = false;
    int count = 0;
};

} // namespace kiv
