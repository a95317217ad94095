/*
 * Checks that toMeta, dumped as JSON, gives each key in its fixed order, note flags as 1, an unset
 * backing as null and a set one as its path, and note times and samples in thousandths.
 */
#include "features/replay/replay.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Replay, storesItsFieldsInKeyOrderWithTimesAndSamplesInThousandths) {
    Replay replay;
    replay.songId = QStringLiteral("song 12/a");
    replay.title = QStringLiteral("Песня");
    replay.timeMs = 1700000000000;
    replay.transpose = -2;
    replay.noteOffsetSec = 0.25;
    replay.voiceLatencySec = 0.1;
    replay.autoLatencySec = 0.15;
    replay.difficultyName = QStringLiteral("Средне");
    replay.score = 84;
    replay.percent = 70;
    NoteEvent sung;
    sung.midi = 60;
    // Stored as 0.123, and the end 1.0004 as 1.0: rounding keeps three decimals.
    sung.start = 0.12345;
    sung.end = 1.0004;
    sung.syllable = QStringLiteral("ла");
    NoteEvent flagged;
    flagged.midi = 62;
    flagged.start = 1.5;
    flagged.end = 2;
    // Set flags are stored as 1 under "sil", "ns" and "vib"; the first note, without flags, lacks
    // those keys, and this one, without a syllable, lacks "syl".
    flagged.silent = flagged.notSung = flagged.vibrato = true;
    replay.notes = {sung, flagged};
    replay.minMidi = 60;
    replay.maxMidi = 62;
    replay.bpm = 120;
    replay.voicePath = QStringLiteral("/tmp/voice_1.wav");
    // Samples round the same way: 0.0316 becomes 0.032 and 61.9996 becomes 62.0.
    replay.samples = {{0.0464399, 60.12345, 0.0316}, {1.0, 61.9996, 0.2}};

    EXPECT_EQ(
        dumpJson(replay.toMeta()).toStdString(),
        R"({"id":"song 12/a","title":"Песня","t":1700000000000,"s":1.0,"x":-2,"tscale":1.0,"off":0.25,)"
        R"("offSrc":true,"vlat":0.1,"vauto":0.15,"d":"Средне","o":84,"r":70,"min":60,"max":62,"bpm":120.0,)"
        R"("backing":null,"notes":[{"m":60,"s":0.123,"e":1.0,"syl":"ла"},)"
        R"({"m":62,"s":1.5,"e":2.0,"sil":1,"ns":1,"vib":1}],)"
        R"("samples":[[0.046,60.123,0.032],[1.0,62.0,0.2]]})");

    replay.backingPath = QStringLiteral("/music/минус.mp3");
    EXPECT_EQ(replay.toMeta()["backing"], "/music/минус.mp3");
}

} // namespace
} // namespace kiv
