/*
 * Checks how TimbreChoice is read from and written to its stored JSON, how
 * ExerciseOptions::copyWith replaces only the fields it is given, and how LessonSlot builds its
 * label.
 */
#include "core/scoring/exerciseoptions.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// The stored vowels come back as {"А", "О"}: "Ж" is dropped and the order changes, and the stored
// syllable gives way to "На", while appliedMode() still reports the old random-vowel mode.
TEST(TimbreChoice, readsAnOldRandomVowelModeAsVowelWithRandomLayout) {
    const Json stored = Json::parse(R"({"m":"randomVowel","v":["О","А","Ж"],"l":"perNote","s":"Ку"})");
    const TimbreChoice choice = TimbreChoice::fromJson(stored);
    EXPECT_EQ(choice.mode, TimbreMode::vowel);
    EXPECT_EQ(choice.vowels, QStringList({"А", "О"}));
    EXPECT_EQ(choice.layout, VowelLayout::random);
    EXPECT_EQ(choice.syllable, "На");
    EXPECT_EQ(choice.appliedMode(), TimbreMode::randomVowel);
}

// An empty vowel list falls back to {"А"}, and with that single vowel a random layout still
// applies plain vowel mode; an array, a string, null or an object with wrongly typed fields all
// read as the default choice.
TEST(TimbreChoice, fallsBackToDefaultsForWhatCannotBeRead) {
    const TimbreChoice single = TimbreChoice::fromJson(Json::parse(R"({"m":"vowel","v":[],"l":"random"})"));
    EXPECT_EQ(single.vowels, QStringList({"А"}));
    EXPECT_EQ(single.appliedMode(), TimbreMode::vowel);
    for (const char* text : {"[1,2]", "\"text\"", "null", R"({"m":7,"v":"А","s":3})"})
        EXPECT_EQ(TimbreChoice::fromJson(Json::parse(text)), TimbreChoice()) << text;
}

// Only randomVowel does not survive a round trip: it reads back as vowel mode with a random
// layout. The last check pins the exact serialised default, key order included.
TEST(TimbreChoice, roundTripsEveryModeButTheOldRandomVowel) {
    for (TimbreMode mode :
         {TimbreMode::none, TimbreMode::vowel, TimbreMode::syllable, TimbreMode::randomSyllable}) {
        TimbreChoice choice;
        choice.mode = mode;
        choice.vowels = {"Э", "У"};
        choice.layout = VowelLayout::perNote;
        choice.syllable = "Рэ";
        EXPECT_EQ(TimbreChoice::fromJson(choice.toJson()), choice);
    }
    TimbreChoice old;
    old.mode = TimbreMode::randomVowel;
    const TimbreChoice back = TimbreChoice::fromJson(old.toJson());
    EXPECT_EQ(back.mode, TimbreMode::vowel);
    EXPECT_EQ(back.layout, VowelLayout::random);
    EXPECT_EQ(dumpJson(TimbreChoice().toJson()),
              QByteArray(R"({"m":"none","v":["А"],"l":"perRepeat","s":"На"})"));
}

// Fields left out of the designated initialiser keep their values from the source options; a
// default ExerciseOptions has keySpread 5.
TEST(ExerciseOptions, copyWithReplacesOnlyTheGivenValues) {
    ExerciseOptions options;
    options.keyOrder = KeyOrder::random;
    options.keys = QList<int>{-2, 0, 3};
    options.seed = 42u;
    const ExerciseOptions wider = options.copyWith({.keySpread = 7});
    EXPECT_EQ(wider.keySpread, 7);
    EXPECT_EQ(wider.keyOrder, KeyOrder::random);
    EXPECT_EQ(wider.keys, options.keys);
    EXPECT_EQ(wider.seed, options.seed);
    EXPECT_EQ(ExerciseOptions().copyWith({.keyOrder = KeyOrder::down}).keySpread, 5);
}

// With the third field true the label names the block by its first number; otherwise it gives the
// place as the first number out of the second.
TEST(LessonSlot, labelsABlockByItsNumberAndAnExerciseByItsPlace) {
    EXPECT_EQ((LessonSlot{3, 8, false}).label(), "Урок · 3 из 8");
    EXPECT_EQ((LessonSlot{2, 8, true}).label(), "Урок · блок 2");
}

} // namespace
} // namespace kiv
