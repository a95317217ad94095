/*
 * Checks the MIDI writer against exact bytes and against the MIDI reader. Expected files are built
 * from the smf.h helpers: `file` wraps a track body in a fixed header, `tempoAndName` gives the
 * two meta events that open every written track, and each case adds its note events and the end of
 * track. The tempo test reads three bytes at a fixed offset. The last two tests parse the written
 * bytes back, so they depend on the reader's rules as well as the writer's.
 */
#include "core/music/midiparser.h"
#include "core/music/midiwriter.h"
#include "core/music/tests/smf.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// The whole file around a track's data: the fixed header and the track chunk.
QByteArray file(const QByteArray& trackData) {
    // The header body is format 0, one track and division 0x01E0 = 480 ticks per quarter, the same
    // division the round-trip test divides by.
    return raw({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}) + chunk(trackData);
}

// Both events sit at delta 0. The tempo is three big-endian bytes of microseconds per quarter, and
// the name's length is a variable-length count of its bytes, not its characters.
QByteArray tempoAndName(int micros, const QByteArray& name) {
    return raw({0, 0xFF, 0x51, 0x03}) + be(static_cast<std::uint64_t>(micros), 3) + raw({0, 0xFF, 0x03}) +
           vlq(static_cast<std::uint64_t>(name.size())) + name;
}

TEST(MidiWriter, writesTheMinimalFileByteForByte) {
    // With no notes the track body is 0x14 = 20 bytes: the 7-byte tempo event, the 9-byte name
    // event with five bytes of text and the 4-byte end of track. 120 bpm gives 60,000,000 / 120 =
    // 500,000 microseconds.
    const QByteArray empty = MidiWriter::build({}, 120);
    EXPECT_EQ(empty.toHex(' '),
              QByteArray("4d 54 68 64 00 00 00 06 00 00 00 01 01 e0 4d 54 72 6b 00 00 00 14 "
                         "00 ff 51 03 07 a1 20 00 ff 03 05 56 6f 63 61 6c 00 ff 2f 00"));

    // Each case lists only its note events. Deltas are variable-length: 0x83 0x60 is 3 × 128 + 96
    // = 480, and 0x82 0x7C is 380, the note from -100 clipped to 0..380.
    const struct {
        const char* what;
        std::vector<MidiNote> notes;
        QString name;
        QByteArray events;
    } cases[] = {
        {"the first note's off precedes the next note's on at the same tick",
         {{60, 0, 480}, {62, 480, 960}},
         QStringLiteral("Vocal"),
         raw({0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0x90, 62, 100, 0x83, 0x60, 0x80, 62, 0})},
        {"a note of zero or negative length is left out",
         {{60, 0, 0}, {61, 500, 400}, {64, 100, 200}},
         QStringLiteral("Vocal"),
         raw({0x64, 0x90, 64, 100, 0x64, 0x80, 64, 0})},
        {"a note from before tick 0 sounds from 0 and moves no later note",
         {{60, -100, 380}, {62, 480, 960}},
         QStringLiteral("Vocal"),
         raw({0, 0x90, 60, 100, 0x82, 0x7C, 0x80, 60, 0, 0x64, 0x90, 62, 100, 0x83, 0x60, 0x80, 62, 0})},
        {"a note that ends by tick 0 is left out, and the offs still come first at 0",
         {{60, -300, -100}, {61, -240, 0}, {62, -120, 240}, {64, 0, 480}},
         QStringLiteral("Vocal"),
         raw({0, 0x90, 62, 100, 0, 0x90, 64, 100, 0x81, 0x70, 0x80, 62, 0, 0x81, 0x70, 0x80, 64, 0})},
        {"keys keep their low seven bits",
         {{130, 0, 480}},
         QStringLiteral("Vocal"),
         raw({0, 0x90, 2, 100, 0x83, 0x60, 0x80, 2, 0})},
        {"offs before ons at one tick, each in the order of the notes",
         {{60, 0, 240}, {64, 0, 240}, {67, 240, 480}, {72, 240, 480}},
         QStringLiteral("Vocal"),
         raw({0, 0x90, 60, 100, 0, 0x90, 64, 100, 0x81, 0x70, 0x80, 60, 0, 0, 0x80, 64, 0,
              0, 0x90, 67, 100, 0, 0x90, 72, 100, 0x81, 0x70, 0x80, 67, 0, 0, 0x80, 72, 0})},
        {"a long delta takes several bytes",
         {{60, 0x4000, 0x4001}},
         QStringLiteral("Vocal"),
         raw({0x81, 0x80, 0x00, 0x90, 60, 100, 0x01, 0x80, 60, 0})},
        {"a Cyrillic name is counted in UTF-8 bytes", {}, QStringLiteral("Вокал"), {}},
    };
    for (const auto& c : cases) {
        const QByteArray expected = file(tempoAndName(500000, c.name.toUtf8()) + c.events + endOfTrack());
        EXPECT_EQ(MidiWriter::build(c.notes, 120, c.name).toHex(' '), expected.toHex(' ')) << c.what;
    }
}

// Judged by the reader: the file of one note holds it exactly when `holds` says so (every note
// here that sounds at all is longer than the 20 ms the reader drops).
TEST(MidiWriter, holdsExactlyTheNotesItsFileHolds) {
    // These notes end before or at tick 0, have zero or negative length, start before 0, or lie
    // wholly after it. {60, -480, 48} keeps 48 ticks, which is 48 × 500,000 / 480 µs = 50 ms at
    // 120 bpm.
    const MidiNote notes[] = {{60, -300, -100}, {60, -240, 0},  {60, -120, 240}, {60, -480, 48},
                              {60, 0, 0},       {60, 500, 400}, {60, 0, 480}};
    for (const MidiNote& note : notes) {
        SCOPED_TRACE(std::to_string(note.startTick) + ".." + std::to_string(note.endTick));
        const QByteArray bytes = MidiWriter::build({&note, 1}, 120);
        // A file whose only note is left out holds no notes, and the reader must throw
        // FormatException for it.
        if (MidiWriter::holds(note))
            EXPECT_EQ(MidiParser::parse(bytes).notes.size(), 1);
        else
            EXPECT_THROW(MidiParser::parse(bytes), FormatException);
    }
}

TEST(MidiWriter, writesTheTempoInTwentyFourBits) {
    // Microseconds per quarter are 60,000,000 / bpm, rounded and clamped to 1..0xFFFFFF. A zero,
    // negative or NaN tempo falls back to 500,000, the value for 120 bpm.
    const struct {
        double bpm;
        int micros;
    } cases[] = {
        {0, 500000},
        {-3, 500000},
        {std::numeric_limits<double>::quiet_NaN(), 500000},
        {100, 600000},
        {140, 428571},   // 428,571.43
        {120.5, 497925}, // 497,925.31
        {3.6, 16666667}, // still fits 24 bits
        {3.5, 0xFFFFFF}, // 17,142,857 would wrap
        {1, 0xFFFFFF},
        {1e9, 1}, // 0.06 would be 0 and stop time
        {std::numeric_limits<double>::infinity(), 1},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = MidiWriter::build({}, c.bpm);
        // Offset 26 skips the 14-byte header, the 8 bytes of "MTrk" and its length, and then the
        // delta 0 and FF 51 03 of the tempo event.
        EXPECT_EQ(bytes.mid(26, 3).toHex(), be(static_cast<std::uint64_t>(c.micros), 3).toHex()) << c.bpm;
    }
}

TEST(MidiWriter, roundTripsThroughTheReader) {
    // A melody as the project passes it: sorted by start, then key, with a two-note chord.
    const std::vector<MidiNote> notes = {{60, 0, 480},     {64, 480, 960},   {67, 480, 720},
                                         {72, 960, 1920},  {59, 1920, 1930}, {48, 2400, 4800},
                                         {62, 4800, 5040}, {62, 5040, 5280}};
    // 96.5 bpm gives round(621,761.66) = 621,762 microseconds. The reader's tempo is therefore
    // 60,000,000 / 621,762, not exactly 96.5, and one tick is about 1.2953 ms.
    const double bpm = 96.5;
    const ParsedSong song =
        MidiParser::parse(MidiWriter::build(notes, bpm, QStringLiteral("Вокальная партия")));

    const double micros = std::round(60000000.0 / bpm);
    const double secPerTick = micros / 480 / 1e6;
    EXPECT_DOUBLE_EQ(song.bpm, 60000000.0 / micros);
    EXPECT_EQ(song.trackName, QStringLiteral("Вокальная партия"));
    // Notes of 20 ms or less do not survive (the 10-tick 59 lasts 13 ms). The chord comes back in
    // the project's order, the lower note first, though the upper one ends first; adjacent notes
    // of one key stay two.
    const std::vector<MidiNote> kept = {{60, 0, 480},     {64, 480, 960},   {67, 480, 720},  {72, 960, 1920},
                                        {48, 2400, 4800}, {62, 4800, 5040}, {62, 5040, 5280}};
    ASSERT_EQ(song.notes.size(), static_cast<qsizetype>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const NoteEvent& n = song.notes[static_cast<qsizetype>(i)];
        EXPECT_EQ(n.midi, kept[i].key) << i;
        EXPECT_NEAR(n.start, kept[i].startTick * secPerTick, 1e-12) << i;
        EXPECT_NEAR(n.end, kept[i].endTick * secPerTick, 1e-12) << i;
    }
    // The dropped 59 lies inside the range, so the bounds stay 48 and 72 with or without it.
    EXPECT_EQ(song.minMidi, 48);
    EXPECT_EQ(song.maxMidi, 72);
    // The duration is the end of the last note, 5280 ticks.
    EXPECT_NEAR(song.duration, 5280 * secPerTick, 1e-12);
}

} // namespace
} // namespace kiv
