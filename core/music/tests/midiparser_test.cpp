/*
 * Checks MidiParser::parse against hand-built Standard MIDI files and two fixture files. It covers
 * how the event walk pairs note-ons with note-offs, which notes are kept, how ticks become seconds
 * over a tempo map built from every track, which track is chosen and how its name is decoded. Byte
 * streams are built with the kiv::testing helpers and wrapped in a header and track chunks, then
 * expectNotes compares the parsed notes in order to within 1e-9 s. Failures are expected either as
 * a FormatException with a fixed Russian message or as std::out_of_range when the data ends inside
 * an event.
 */
#include "core/music/midiparser.h"
#include "core/music/tests/smf.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

// One expected note: the key number, and start and end in seconds as parse reports them.
struct ExpectedNote {
    int midi;
    double start, end;
};

// The count is asserted first so the loop cannot index past song.notes; each note must then match
// in order and still have no flags set, no syllable and zero cents.
void expectNotes(const ParsedSong& song, const std::vector<ExpectedNote>& expected, const char* what) {
    ASSERT_EQ(song.notes.size(), static_cast<qsizetype>(expected.size())) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const NoteEvent& n = song.notes[static_cast<qsizetype>(i)];
        EXPECT_EQ(n.midi, expected[i].midi) << what << " note " << i;
        EXPECT_NEAR(n.start, expected[i].start, 1e-9) << what << " note " << i;
        EXPECT_NEAR(n.end, expected[i].end, 1e-9) << what << " note " << i;
        EXPECT_FALSE(n.silent || n.notSung || n.vibrato || n.syllable.has_value() || n.cents != 0) << what;
    }
}

// One track at the default tempo and 480 ticks per quarter: 480 ticks are 0.5 s.
QByteArray oneTrack(const QByteArray& events) {
    return header(1) + chunk(events + endOfTrack());
}

// A failed open is recorded as a test failure, but readAll on the unopened file still returns an
// empty array, so the parse that follows fails as well.
QByteArray readFixture(const char* name) {
    QFile file(QStringLiteral(KIV_FIXTURES_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TEST(MidiParser, walksEventsAsThePhoneAppDoes) {
    // Each case is the events of one track at 480 ticks per quarter and the default tempo. The
    // expected name is "Track 1" whenever the track has no name event. In the meta case, 0xFF 0x01
    // 1 'x' is a one-byte text event, and the 0x03 after the next delta is read as a new meta type
    // under running status, so the track is named Solo.
    const struct {
        const char* what;
        QByteArray events;
        std::vector<ExpectedNote> notes;
        const char* trackName;
    } cases[] = {
        {"note-off on another channel ends the note",
         raw({0, 0x90, 60, 100}) + vlq(480) + raw({0x81, 60, 0}),
         {{60, 0, 0.5}},
         "Track 1"},
        {"a second note-on of a key replaces the pending one",
         raw({0, 0x90, 64, 100}) + vlq(480) + raw({0x90, 64, 90}) + vlq(480) + raw({0x80, 64, 0}),
         {{64, 0.5, 1.0}},
         "Track 1"},
        {"velocity 0 ends the pending note",
         raw({0, 0x90, 60, 100}) + vlq(480) + raw({0x90, 60, 0}),
         {{60, 0, 0.5}},
         "Track 1"},
        {"running status carries note events",
         raw({0, 0x90, 60, 100}) + vlq(480) + raw({60, 0}) + raw({0, 62, 100}) + vlq(480) + raw({62, 0}),
         {{60, 0, 0.5}, {62, 0.5, 1.0}},
         "Track 1"},
        {"a note-off without note-on and a note-on never ended make no note",
         raw({0, 0x80, 50, 0}) + note(60, 0, 480) + raw({0, 0x90, 70, 100}),
         {{60, 0, 0.5}},
         "Track 1"},
        {"a data byte before any status is one skipped byte",
         raw({0, 0x3C}) + note(60, 0, 480),
         {{60, 0, 0.5}},
         "Track 1"},
        {"channel and system messages are skipped by their data lengths",
         raw({0, 0xC0, 5, 0,    0xD0, 7,  0, 0xB0, 7,    100, 0,    0xE0,
              0, 64,   0, 0xA0, 60,   30, 0, 0xF2, 0x10, 0,   0xF1, 3}) +
             note(60, 0, 480),
         {{60, 0, 0.5}},
         "Track 1"},
        {"system exclusive is skipped by its length",
         raw({0, 0xF0, 3, 0x90, 61, 100, 0, 0xF7, 1, 0x7F}) + note(60, 0, 480),
         {{60, 0, 0.5}},
         "Track 1"},
        {"running status after a meta event reads the next data byte as a meta type",
         raw({0, 0xFF, 0x01, 1, 'x', 0, 0x03, 4, 'S', 'o', 'l', 'o'}) + note(60, 0, 480),
         {{60, 0, 0.5}},
         "Solo"},
        {"the last name event of the track wins",
         nameEvent("First") + note(60, 0, 480) + nameEvent("Second"),
         {{60, 0, 0.5}},
         "Second"},
        {"notes are sorted by start, not by the order in which they ended",
         raw({0, 0x90, 48, 100}) + note(60, 480, 480) + vlq(960) + raw({0x80, 48, 0}),
         {{48, 0, 2.0}, {60, 0.5, 1.0}},
         "Track 1"},
        {"notes that start together go by pitch, whichever began or ended first",
         raw({0, 0x90, 64, 100, 0, 0x90, 60, 100}) + vlq(480) + raw({0x80, 64, 0}) + vlq(480) +
             raw({0x80, 60, 0}),
         {{60, 0, 1.0}, {64, 0, 0.5}},
         "Track 1"},
    };
    // Every case is checked for both its notes and its name, so a case that only changes the walk
    // also guards the name that is chosen.
    for (const auto& c : cases) {
        const ParsedSong song = MidiParser::parse(oneTrack(c.events));
        expectNotes(song, c.notes, c.what);
        EXPECT_EQ(song.trackName, QString::fromUtf8(c.trackName)) << c.what;
    }
}

// minMidi, maxMidi and duration are taken from the kept notes only. bpm comes from the default
// 500,000 microseconds per quarter: 60,000,000 / 500,000 = 120.
TEST(MidiParser, keepsSongFactsOfTheKeptNotes) {
    const ParsedSong song = MidiParser::parse(
        oneTrack(note(67, 0, 480) + note(55, 0, 960) + note(72, 240, 240) + note(80, 0, 5)));
    EXPECT_EQ(song.minMidi, 55);
    EXPECT_EQ(song.maxMidi, 72); // the 80 is only 5 ticks long and dropped
    EXPECT_DOUBLE_EQ(song.duration, 2.0);
    EXPECT_DOUBLE_EQ(song.bpm, 120);
}

// At one millisecond per tick, 20 ticks is the longest length that is dropped and 21 the shortest
// that is kept.
TEST(MidiParser, dropsNotesOfTwentyMillisecondsOrLess) {
    // 1000 ticks per quarter at 1,000,000 microseconds: one tick is one millisecond.
    const struct {
        int lengthTicks;
        bool kept;
    } cases[] = {{10, false}, {20, false}, {21, true}};
    for (const auto& c : cases) {
        const ParsedSong song = MidiParser::parse(
            header(1, 1000) + chunk(tempoEvent(0, 1000000) + note(60, 0, c.lengthTicks) + endOfTrack()));
        ASSERT_EQ(song.notes.size(), c.kept ? 1 : 0) << c.lengthTicks;
        if (c.kept)
            continue;
        // A track whose notes are all dropped is a song without notes, not a failure.
        EXPECT_EQ(song.minMidi, 127);
        EXPECT_EQ(song.maxMidi, 0);
        EXPECT_EQ(song.duration, 0);
        EXPECT_DOUBLE_EQ(song.bpm, 60);
    }
}

// The last field is the end of a one-quarter note, in seconds, under whichever tempo is in force
// at tick 0.
TEST(MidiParser, takesTheTempoAtTickZeroAsBpm) {
    const struct {
        const char* what;
        QByteArray tempoEvents;
        double bpm;
        double secondsOfFirstQuarter;
    } cases[] = {
        {"no tempo", {}, 120, 0.5},
        {"100 bpm", tempoEvent(0, 600000), 100, 0.6},
        {"a tempo meta of another length is no tempo", raw({0, 0xFF, 0x51, 4, 0x09, 0x27, 0xC0, 0}), 120,
         0.5},
        // Equal ticks keep file order: the first gives bpm, the later one is in force for time.
        {"two tempos at tick 0", tempoEvent(0, 600000) + tempoEvent(0, 400000), 100, 0.4},
    };
    for (const auto& c : cases) {
        const ParsedSong song = MidiParser::parse(oneTrack(c.tempoEvents + note(60, 0, 480)));
        EXPECT_DOUBLE_EQ(song.bpm, c.bpm) << c.what;
        ASSERT_EQ(song.notes.size(), 1) << c.what;
        EXPECT_DOUBLE_EQ(song.notes[0].end, c.secondsOfFirstQuarter) << c.what;
    }

    // A tempo of zero microseconds gives bpm 0 and gives every note zero length, so every note is
    // dropped; parse returns an empty list here instead of throwing.
    const ParsedSong stopped = MidiParser::parse(oneTrack(tempoEvent(0, 0) + note(60, 0, 480)));
    EXPECT_EQ(stopped.bpm, 0);
    EXPECT_TRUE(stopped.notes.isEmpty());
}

// The late tempo lands at tick 960, where the note starts. The first 960 ticks take 960 × 500,000
// / 480 µs = 1 s, and the note's 480 ticks at 125,000 µs take 0.125 s. bpm stays 120 because only
// the tempo at tick 0 counts.
TEST(MidiParser, convertsTicksOverTheTempoMapOfAllTracks) {
    // The first 960 ticks run at 500,000 microseconds per quarter (1 s), then four times faster.
    const ParsedSong late = MidiParser::parse(oneTrack(tempoEvent(960, 125000) + note(60, 0, 480)));
    expectNotes(late, {{60, 1.0, 1.125}}, "tempo at tick 960");
    EXPECT_DOUBLE_EQ(late.bpm, 120);

    // Tempo points in two tracks, interleaved between them; the seconds must equal the plain
    // walk over the sorted map, to the bit.
    const int division = 384;
    // The merged map: the conductor's points fall at ticks 0, 1000 and 4000 and the melody's at 7
    // and 3000, so from tick 7 the melody's 450,000 replaces the conductor's 600,000.
    const std::vector<std::pair<std::int64_t, int>> map = {
        {0, 600000}, {7, 450000}, {1000, 300000}, {3000, 1234567}, {4000, 1000000}};
    // Each 97-tick note crosses one tempo point (1000, 3000 or 4000), except the first, which lies
    // between points, and the last, which lies after all of them.
    const std::vector<std::pair<std::int64_t, std::int64_t>> spans = {
        {100, 197}, {950, 1047}, {2990, 3087}, {3999, 4096}, {9000, 9097}};

    // A tempo meta event without its delta; the delta is added when the melody is assembled.
    const auto tempo = [](int micros) {
        return raw({0xFF, 0x51, 0x03}) + be(static_cast<std::uint64_t>(micros), 3);
    };
    std::vector<std::pair<std::int64_t, QByteArray>> events = {{7, tempo(450000)}, {3000, tempo(1234567)}};
    for (const auto& [start, end] : spans) {
        events.emplace_back(start, raw({0x90, 60, 100}));
        events.emplace_back(end, raw({0x80, 60, 0}));
    }
    // Sorting by absolute tick keeps every delta computed below non-negative; the stable sort
    // keeps insertion order for equal ticks.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray melody;
    std::int64_t previous = 0;
    for (const auto& [tick, event] : events) {
        melody += vlq(static_cast<std::uint64_t>(tick - previous)) + event;
        previous = tick;
    }
    const QByteArray conductor = tempoEvent(0, 600000) + tempoEvent(1000, 300000) + tempoEvent(3000, 1000000);
    const ParsedSong song = MidiParser::parse(header(2, division) + chunk(conductor + endOfTrack()) +
                                              chunk(melody + endOfTrack()));

    // Reference conversion, summing each map point's ticks up to the next point or t. For example,
    // t = 100 gives 7 × 600,000 / 384 / 1e6 + 93 × 450,000 / 384 / 1e6 = 0.0109375 + 0.108984375 =
    // 0.119921875 s.
    const auto walk = [&](std::int64_t t) {
        double seconds = 0;
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (map[i].first >= t)
                continue;
            const std::int64_t to = i + 1 < map.size() ? std::min(map[i + 1].first, t) : t;
            // The product of ticks and microseconds is formed in 64-bit integers before any
            // division, so it is exact.
            seconds += static_cast<double>((to - map[i].first) * map[i].second) / division / 1000000;
        }
        return seconds;
    };
    ASSERT_EQ(song.notes.size(), static_cast<qsizetype>(spans.size()));
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // This is EXPECT_EQ rather than EXPECT_NEAR, so a parse that adds the segments in another
        // order or rounds differently fails.
        EXPECT_EQ(song.notes[static_cast<qsizetype>(i)].start, walk(spans[i].first)) << spans[i].first;
        EXPECT_EQ(song.notes[static_cast<qsizetype>(i)].end, walk(spans[i].second)) << spans[i].second;
    }
}

TEST(MidiParser, saturatesTickCountsThatNoRealFileHolds) {
    // Deltas of 70 bits: the tick stops at 2^53 instead of wrapping, so the first note is very long
    // and the second, at the saturated tick, has no length.
    const QByteArray huge = QByteArray(9, '\xFF') + raw({0x7F});
    const ParsedSong song =
        MidiParser::parse(oneTrack(raw({0, 0x90, 60, 100}) + huge + raw({0x80, 60, 0}) + huge +
                                   raw({0x90, 62, 100}) + huge + raw({0x80, 62, 0})));
    // Only key 60 remains, running from 0 to 2^53 ticks at 500,000 microseconds per quarter. Key
    // 62 starts and ends at the same saturated tick, so its zero length drops it.
    expectNotes(song, {{60, 0, std::ldexp(1.0, 53) * 500000 / 480 / 1e6}}, "saturated");
}

// The header count of 3 includes the foreign XFIH chunk, so only the two- and three-note tracks
// are read and the five-note fourth chunk is ignored. The default name numbers the chosen track by
// its chunk position, Track 3.
TEST(MidiParser, countsEveryChunkButReadsOnlyTrackChunksWithinTheHeaderCount) {
    const QByteArray file = header(3) + chunk(raw({1, 2, 3, 4, 5}), "XFIH") +
                            chunk(note(60, 0, 480) + note(62, 0, 480) + endOfTrack()) +
                            chunk(note(64, 0, 480) + note(65, 0, 480) + note(67, 0, 480) + endOfTrack()) +
                            chunk(note(70, 0, 480).repeated(5) + endOfTrack());
    const ParsedSong song = MidiParser::parse(file);
    EXPECT_EQ(song.trackName, QStringLiteral("Track 3"));
    EXPECT_EQ(song.notes.size(), 3);

    // The header's length and format fields are not trusted; a count beyond the chunks is fine.
    QByteArray lying = header(9, 480, 7) + chunk(note(60, 0, 480) + endOfTrack());
    // Byte 7 is the low byte of the header length field that follows "MThd", so the header now
    // claims 100 bytes.
    lying[7] = 100;
    EXPECT_EQ(MidiParser::parse(lying).notes.size(), 1);
}

TEST(MidiParser, picksTheVocalTrack) {
    struct TrackSpec {
        const char* name;
        int notes;
    };
    // The cases set the ranking. A lead vocal name beats a backing one whatever the counts, a
    // backing name beats an instrument, and "Хор и вокал" loses to Melody. With no vocal name, the
    // noteless Lead loses, and the earlier of two equal counts wins (Strings before Bass).
    const struct {
        std::vector<TrackSpec> tracks;
        const char* picked;
    } cases[] = {
        {{{"Lead Vocal", 1}, {"Backing vocal", 5}}, "Lead Vocal"},
        {{{"Бэк-вокал", 1}, {"Piano", 5}}, "Бэк-вокал"},
        {{{"Бэк-вокал", 1}, {"Вокал", 1}}, "Вокал"},
        {{{"Хор и вокал", 3}, {"Melody", 1}}, "Melody"},
        {{{"Подпевка", 2}, {"Guitar", 9}, {"Voice 2", 1}}, "Voice 2"},
        {{{"VOX", 1}, {"Piano", 9}}, "VOX"},
        {{{"Lead", 0}, {"Piano", 3}, {"Strings", 5}, {"Bass", 5}}, "Strings"},
    };
    for (const auto& c : cases) {
        QByteArray file = header(static_cast<int>(c.tracks.size()));
        for (const TrackSpec& t : c.tracks)
            file += chunk(nameEvent(QByteArray(t.name)) + note(60, 0, 480).repeated(t.notes) + endOfTrack());
        EXPECT_EQ(MidiParser::parse(file).trackName, QString::fromUtf8(c.picked)) << c.picked;
    }
}

TEST(MidiParser, decodesTrackNamesAsUtf8OrWindows1251) {
    const struct {
        QByteArray stored;
        const char* name;
    } cases[] = {
        {QByteArray("Вокал"), "Вокал"},
        {raw({0xC2, 0xEE, 0xEA, 0xE0, 0xEB}), "Вокал"},
        {QByteArray("Vocal ") + raw({0xC2, 0xEE, 0xEA, 0xE0, 0xEB}), "Vocal Вокал"},
        {QByteArray(" \t Lead  "), "Lead"},
    };
    // Bytes that are valid UTF-8 are read as UTF-8; otherwise the whole name is read as
    // Windows-1251, as in the mixed case. Surrounding blanks and tabs are trimmed.
    for (const auto& c : cases)
        EXPECT_EQ(MidiParser::parse(oneTrack(nameEvent(c.stored) + note(60, 0, 480))).trackName,
                  QString::fromUtf8(c.name))
            << c.name;

    // A name running past the end of the data is cut there.
    const QByteArray cut = header(1) + chunk(note(60, 0, 480) + raw({0, 0xFF, 0x03, 10}) + "Lea");
    // The name claims 10 bytes but only three remain and no end-of-track follows; parse still
    // returns the note and the three-letter name.
    EXPECT_EQ(MidiParser::parse(cut).trackName, QStringLiteral("Lea"));
}

TEST(MidiParser, decodesEveryByteOfWindows1251) {
    // All 256 byte values in order. The first 128 must decode like Latin-1, and the high half is
    // compared with the fixed expected string.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    // Python's cp1251 codec over 0x80..0xFF with errors="replace" (0x98 is undefined).
    const QString high =
        QString::fromUtf8(QByteArray::fromHex("d082d083e2809ad193e2809ee280a6e280a0e280a1e282ace280b0d089e280"
                                              "b9d08ad08cd08bd08fd192e28098e28099e2809c"
                                              "e2809de280a2e28093e28094efbfbde284a2d199e280bad19ad19cd19bd19f"
                                              "c2a0d08ed19ed088c2a4d290c2a6c2a7d081c2a9"
                                              "d084c2abc2acc2adc2aed087c2b0c2b1d086d196d291c2b5c2b6c2b7d191e2"
                                              "8496d194c2bbd198d085d195d197d090d091d092"
                                              "d093d094d095d096d097d098d099d09ad09bd09cd09dd09ed09fd0a0d0a1d0"
                                              "a2d0a3d0a4d0a5d0a6d0a7d0a8d0a9d0aad0abd0ac"
                                              "d0add0aed0afd0b0d0b1d0b2d0b3d0b4d0b5d0b6d0b7d0b8d0b9d0bad0bbd0"
                                              "bcd0bdd0bed0bfd180d181d182d183d184d185d186"
                                              "d187d188d189d18ad18bd18cd18dd18ed18f"));
    EXPECT_EQ(decodeCp1251(all), QString::fromLatin1(all.first(128)) + high);
}

// In order, the cases are: empty data, a header one byte short of its 14, a track chunk with no
// header, a division with its top bit set (SMPTE timing), a division of zero, a header counting no
// tracks, a note that is never ended, and a chunk type that is not MTrk.
TEST(MidiParser, failsWithTheRussianFormatErrors) {
    const QString notMidi = QStringLiteral("Не MIDI-файл (нет заголовка MThd)");
    const QString noNotes = QStringLiteral("В файле не найдено нот");
    const struct {
        QByteArray bytes;
        QString message;
    } cases[] = {
        {{}, notMidi},
        {header(1).first(13), notMidi},
        {chunk(note(60, 0, 480)), notMidi},
        {header(1, 0xE728) + chunk(note(60, 0, 480)), QStringLiteral("SMPTE-тайминг пока не поддерживается")},
        {header(1, 0) + chunk(note(60, 0, 480)),
         QStringLiteral("Повреждённый MIDI-файл: 0 тиков на четверть")},
        {header(0) + chunk(note(60, 0, 480)), noNotes},
        {oneTrack(raw({0, 0x90, 60, 100})), noNotes},
        {header(1) + chunk(note(60, 0, 480), "MTrx"), noNotes},
    };
    // If parse returns, the case fails with the message it should have thrown. Any exception other
    // than FormatException escapes the loop and fails the test.
    for (const auto& c : cases) {
        try {
            MidiParser::parse(c.bytes);
            ADD_FAILURE() << "parsed: " << c.message.toStdString();
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST(MidiParser, failsWithARangeErrorWhenTheDataEndsInsideAnEvent) {
    // A track chunk that claims more than the file holds: the walk goes on to the end of the data.
    const QByteArray before = header(1) + "MTrk" + be(1000, 4) + note(60, 0, 480);
    const QByteArray needed[] = {
        raw({0, 0x90, 60}),                      // velocity of a note-on
        raw({0, 0x90, 62, 100, 0x10, 0x80, 62}), // velocity of the note-off that ends a note
        raw({0x81, 0x80}),                       // a delta that never ends
        raw({0x10}),                             // the status after a delta
        raw({0, 0xFF}),                          // a meta type
        raw({0, 0xFF, 0x51, 3, 0x07, 0xA1}),     // the third byte of a tempo
        raw({0, 0xF0}),                          // a system-exclusive length
    };
    // Each tail ends where parse still has to read a byte, so the walk runs out of data and throws
    // instead of stopping quietly.
    for (const QByteArray& tail : needed)
        EXPECT_THROW(MidiParser::parse(before + tail), std::out_of_range) << tail.toHex().toStdString();

    // Bytes that are only skipped may lie past the end.
    const QByteArray skipped[] = {raw({0, 0xF0, 0x20, 1, 2}), raw({0, 0xC0}), raw({0, 0xB0, 7}),
                                  raw({0, 0xFF, 0x01, 0x7F})};
    for (const QByteArray& tail : skipped)
        EXPECT_EQ(MidiParser::parse(before + tail).notes.size(), 1) << tail.toHex().toStdString();
}

// Both the conductor and the melody are named Lead Vocal, and the noteless conductor is not the
// one picked.
TEST(MidiParser, readsAFormatOneFileWithTempoChangesFromAbc2midi) {
    // Four tracks: a conductor named "Lead Vocal" without notes, the melody (also "Lead Vocal"),
    // and two unnamed accompaniment tracks with more notes. 100 bpm, 150 from bar 2, 75 from bar 3.
    const ParsedSong song = MidiParser::parse(readFixture("abc2midi-format1.mid"));
    EXPECT_EQ(song.trackName, QStringLiteral("Lead Vocal"));
    // abc2midi starts each note one tick late and ends it on the beat.
    const double q1 = 0.6, q2 = 0.4, q3 = 0.8, bar2 = 4 * q1, bar3 = bar2 + 4 * q2;
    std::vector<ExpectedNote> expected;
    const int bar1Keys[] = {60, 62, 64, 65}, bar2Keys[] = {67, 69, 71, 72};
    for (int i = 0; i < 4; ++i)
        expected.push_back({bar1Keys[i], i * q1 + q1 / 480, (i + 1) * q1});
    for (int i = 0; i < 4; ++i)
        expected.push_back({bar2Keys[i], bar2 + i * q2 + q2 / 480, bar2 + (i + 1) * q2});
    expected.push_back({72, bar3 + q3 / 480, bar3 + 4 * q3});
    expectNotes(song, expected, "abc2midi");
    EXPECT_DOUBLE_EQ(song.bpm, 100);
    EXPECT_EQ(song.minMidi, 60);
    EXPECT_EQ(song.maxMidi, 72);
    EXPECT_NEAR(song.duration, 7.2, 1e-9);
}

TEST(MidiParser, readsWindows1251TrackNamesFromMido) {
    // "Фортепиано" with eight notes and "Вокал" with three, both named in Windows-1251; the piano
    // ends its notes with velocity-0 note-ons under running status. 96 ticks per quarter at 90 bpm.
    const ParsedSong song = MidiParser::parse(readFixture("mido-cp1251.mid"));
    EXPECT_EQ(song.trackName, QStringLiteral("Вокал"));
    // 90 bpm is stored as 666,667 microseconds per quarter, so quarters and bpm are compared
    // against that stored value rather than exactly 0.666… s and 90.
    const double quarter = 666667 / 1e6;
    expectNotes(song, {{67, 0, quarter}, {69, quarter, 2 * quarter}, {71, 2 * quarter, 3 * quarter}}, "mido");
    EXPECT_DOUBLE_EQ(song.bpm, 60000000.0 / 666667);
}

} // namespace
} // namespace kiv
