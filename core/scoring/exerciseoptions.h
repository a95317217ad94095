#pragma once

#include "core/base/json.h"

#include <QString>
#include <QStringList>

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

} // namespace kiv
