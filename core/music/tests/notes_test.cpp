/*
 * Tests the note-naming helpers, the Russian plural choice and NoteEvent scaling as tables of
 * inputs and expected results. Each failure is tagged with its input.
 */
#include "core/music/noteevent.h"
#include "core/music/notenames.h"
#include "core/music/pluralru.h"

#include <gtest/gtest.h>
#include <limits>

namespace kiv {
namespace {

TEST(NoteNames, namesNotesWithSharpsAndOctave) {
    const struct {
        int midi;
        const char* name;
    } cases[] = {
        {60, "C4"},  {61, "C#4"}, {69, "A4"}, {71, "B4"},  {0, "C-1"},
        {127, "G9"}, {36, "C2"},  {84, "C6"}, {58, "A#3"},
    };
    // Names use sharps only, and the octave is midi / 12 - 1, so 0 is C-1 and 127 is G9.
    for (const auto& c : cases)
        EXPECT_EQ(midiName(c.midi), QLatin1String(c.name)) << c.midi;
}

TEST(NoteNames, takesPitchClassesAndBlackKeysBelowZeroToo) {
    const struct {
        int midi;
        int pitchClass;
        bool black;
    } cases[] = {{60, 0, false},  {61, 1, true},  {66, 6, true},   {71, 11, false},
                 {-1, 11, false}, {-2, 10, true}, {-12, 0, false}, {130, 10, true}};
    // Pitch classes wrap below zero instead of going negative: -1 is 11 and -2 is the black key
    // 10. 130, past the MIDI range, is 10 too.
    for (const auto& c : cases) {
        EXPECT_EQ(pitchClassOf(c.midi), c.pitchClass) << c.midi;
        EXPECT_EQ(isBlackKey(c.midi), c.black) << c.midi;
    }
}

TEST(NoteNames, findsNearestMidiOfFrequency) {
    const struct {
        double hz;
        int midi;
    } cases[] = {
        {261.63, 60}, {440.0, 69}, {880.0, 81}, {27.5, 21}, {452.0, 69}, {454.0, 70}, {4186.01, 108},
    };
    // The nearest key is 69 + 12 × log2(hz / 440), rounded: 452 Hz gives 69.47 and stays 69, while
    // 454 Hz gives 69.54 and becomes 70.
    for (const auto& c : cases)
        EXPECT_EQ(nearestMidi(c.hz), c.midi) << c.hz;
}

TEST(NoteNames, measuresSemitonesWithAndWithoutOctaves) {
    const struct {
        bool octaveFree;
        double a, b, expected;
    } cases[] = {
        {false, 60, 72.3, 12.3}, {true, 60, 72.3, 0.3}, {true, 59, 71, 0},       {true, 60, 66, 6},
        {true, 60, 67, 5},       {true, 67, 60, 5},     {true, 60.2, 59.9, 0.3}, {true, 48, 83, 1},
        {false, 67, 60, 7},      {true, -1, 11, 0},
    };
    // Without octaves the distance is |a - b|. Octave-free, it is folded modulo 12 to at most 6,
    // so 60 to 67 is 5 and 48 to 83 (35) is 1.
    for (const auto& c : cases)
        EXPECT_NEAR(semitoneDistance(c.octaveFree, c.a, c.b), c.expected, 1e-9)
            << c.octaveFree << " " << c.a << " " << c.b;
}

TEST(PluralRu, picksTheFormByTheLastDigits) {
    const QString one = QStringLiteral("шаг"), few = QStringLiteral("шага"), many = QStringLiteral("шагов");
    const struct {
        int n;
        const QString& form;
    } cases[] = {
        {1, one},
        {21, one},
        {101, one},
        {-1, one},
        {2, few},
        {23, few},
        {104, few},
        {0, many},
        {5, many},
        {11, many},
        {12, many},
        {14, many},
        {111, many},
        {112, many},
        {25, many},
        {-12, many},
        {std::numeric_limits<int>::min(), many},
    };
    // The last two digits decide. 11 to 14 take many; otherwise a final 1 takes one and 2 to 4
    // take few. The sign is ignored, and int's minimum, ending in 48, takes many.
    for (const auto& c : cases)
        EXPECT_EQ(pluralRu(c.n, one, few, many), c.form) << c.n;
}

TEST(NoteEvent, scalesTimesByTheTempoFactorOnly) {
    NoteEvent note;
    note.midi = 64;
    note.start = 1.0;
    note.end = 3.0;
    note.silent = true;
    note.vibrato = true;
    note.syllable = QStringLiteral("ла");
    note.cents = 12.5;
    EXPECT_EQ(note.scaled(1.0), note);

    NoteEvent expected = note;
    expected.start = 0.5;
    expected.end = 1.5;
    // Only start and end are divided by the factor (3.0 / 2 = 1.5); every other field stays as it
    // was.
    EXPECT_EQ(note.scaled(2.0), expected);
}

} // namespace
} // namespace kiv
