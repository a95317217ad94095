/*
 * Converts the timbre choice and the lesson values to and from their stored forms. Enum values are
 * written as names that are looked up by their position in fixed tables. Reading goes through
 * helpers that fall back to defaults instead of throwing, so any JSON value yields a valid choice.
 * The vowels are normalised to course order, the syllable is limited to the fixed list, and an old
 * random-vowel mode is rewritten on load.
 */
#include "exerciseoptions.h"

#include <array>

namespace kiv {

namespace {

// The array index is the enum's underlying value, so these lists must keep the order in which the
// enums declare their values.
constexpr std::array<const char*, 5> kModeNames = {"none", "vowel", "randomVowel", "syllable",
                                                   "randomSyllable"};
constexpr std::array<const char*, 3> kLayoutNames = {"perRepeat", "perNote", "random"};

// The match is exact and case-sensitive. A value that is not a string, or a name not in the table,
// gives `fallback`.
template <typename Enum, std::size_t N>
Enum enumByName(const std::array<const char*, N>& names, const Json& value, Enum fallback) {
    if (!value.is_string())
        return fallback;
    const std::string& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i])
            return static_cast<Enum>(i);
    return fallback;
}

// Returns a static null value when the key is missing, so callers can test the member's type
// without any throwing access.
const Json& member(const Json& object, const char* key) {
    static const Json kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

} // namespace

QString timbreModeName(TimbreMode mode) {
    return QString::fromLatin1(kModeNames[static_cast<std::size_t>(mode)]);
}

QString vowelLayoutName(VowelLayout layout) {
    return QString::fromLatin1(kLayoutNames[static_cast<std::size_t>(layout)]);
}

const QStringList& courseVowels() {
    static const QStringList kVowels = {"А", "Э", "И", "О", "У", "Ы"};
    return kVowels;
}

const QStringList& timbreSyllables() {
    static const QStringList kSyllables = {"На", "Ма", "Ля", "Ми", "Мо", "Ду", "Ба", "Ня", "Рэ"};
    return kSyllables;
}

// The course list drives the order, so duplicates and foreign strings disappear. For example,
// {"О","А","Q","А"} gives {"А","О"}.
QStringList courseVowelOrder(const QStringList& vowels) {
    QStringList ordered;
    for (const QString& vowel : courseVowels())
        if (vowels.contains(vowel))
            ordered.append(vowel);
    return ordered;
}

Json TimbreChoice::toJson() const {
    Json vowelList = Json::array();
    for (const QString& vowel : vowels)
        vowelList.push_back(vowel.toStdString());
    Json json;
    json["m"] = timbreModeName(mode).toStdString();
    json["v"] = std::move(vowelList);
    json["l"] = vowelLayoutName(layout).toStdString();
    json["s"] = syllable.toStdString();
    return json;
}

TimbreChoice TimbreChoice::fromJson(const Json& value) {
    TimbreChoice choice;
    if (!value.is_object())
        return choice;

    // A missing or unknown mode or layout falls back to the struct's defaults.
    choice.mode = enumByName(kModeNames, member(value, "m"), TimbreMode::none);
    choice.layout = enumByName(kLayoutNames, member(value, "l"), VowelLayout::perRepeat);

    QStringList vowels;
    const Json& list = member(value, "v");
    if (list.is_array())
        for (const Json& element : list)
            if (element.is_string())
                vowels.append(QString::fromStdString(element.get<std::string>()));
    // Keeps the invariant that vowels are never empty. If nothing valid was stored, the default
    // "А" is used.
    choice.vowels = courseVowelOrder(vowels);
    if (choice.vowels.isEmpty())
        choice.vowels = {QStringLiteral("А")};

    // A syllable is accepted only if it is one of the nine. Otherwise the default "На" stays.
    const Json& syllable = member(value, "s");
    if (syllable.is_string() &&
        timbreSyllables().contains(QString::fromStdString(syllable.get<std::string>())))
        choice.syllable = QString::fromStdString(syllable.get<std::string>());

    // Older builds stored the random layout as a mode of its own.
    if (choice.mode == TimbreMode::randomVowel) {
        // appliedMode gives back randomVowel only when at least two vowels are chosen. With one
        // vowel, a loaded old record therefore behaves as the plain vowel mode.
        choice.mode = TimbreMode::vowel;
        choice.layout = VowelLayout::random;
    }
    return choice;
}

// A given keys or seed replaces the field. A Changes value cannot reset either field to empty,
// because an absent value leaves the old one in place.
ExerciseOptions ExerciseOptions::copyWith(const Changes& changes) const {
    ExerciseOptions copy = *this;
    if (changes.keyOrder)
        copy.keyOrder = *changes.keyOrder;
    if (changes.keySpread)
        copy.keySpread = *changes.keySpread;
    if (changes.keys)
        copy.keys = changes.keys;
    if (changes.seed)
        copy.seed = changes.seed;
    return copy;
}

// For example, number 2 of total 5 gives "Урок · 2 из 5". For a block, `total` is not used.
QString LessonSlot::label() const {
    if (block)
        return QStringLiteral("Урок · блок %1").arg(number);
    return QStringLiteral("Урок · %1 из %2").arg(number).arg(total);
}

TimbreMode TimbreChoice::appliedMode() const {
    if (mode == TimbreMode::vowel && layout == VowelLayout::random && vowels.size() >= 2)
        return TimbreMode::randomVowel;
    return mode;
}

} // namespace kiv
