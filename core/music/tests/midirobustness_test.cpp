/*
 * Damages valid MIDI files at random and requires MidiParser::parse to do one of three things:
 * return a self-consistent song, throw FormatException with one of its known messages, or throw
 * std::out_of_range, all within a time bound. The seeds are the two fixtures, a file written by
 * MidiWriter and a hand-built file that uses every kind of event the walk reads. mutate applies
 * one to three damages per round, and expectSoundSong recomputes the song's summary fields from
 * its notes. A fixed generator seed makes every run produce the same inputs, so a failure repeats.
 */
#include "core/music/midiparser.h"
#include "core/music/midiwriter.h"
#include "core/music/tests/smf.h"

#include <QFile>
#include <QSet>

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

std::vector<QByteArray> seedFiles() {
    std::vector<QByteArray> seeds;
    for (const char* name : {"abc2midi-format1.mid", "mido-cp1251.mid"}) {
        QFile file(QStringLiteral(KIV_FIXTURES_DIR "/") + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        seeds.push_back(file.readAll());
    }
    const std::vector<MidiNote> melody = {{60, 0, 480}, {62, 480, 960}, {64, 960, 1440}, {67, 960, 1920}};
    // The writer's own output is a seed too, so the damage also reaches the layout that MidiWriter
    // produces.
    seeds.push_back(MidiWriter::build(melody, 97.25, QStringLiteral("Вокал")));
    // Everything the walk knows: a foreign chunk, system exclusive, running status after a meta
    // event, controllers, a tempo change in the middle and a Windows-1251 name.
    seeds.push_back(header(3, 96) + chunk(raw({1, 2, 3}), "XFIH") +
                    chunk(tempoEvent(0, 600000) +
                          raw({0,    0xF0, 2,    0x7E, 0xF7, 0,    0xFF, 0x01, 1, 'a',  0,
                               0x03, 2,    0xC2, 0xEE, 0,    0xB0, 7,    90,   0, 0xC0, 4}) +
                          note(60, 0, 96) + tempoEvent(48, 300000) +
                          raw({0, 0x90, 64, 80, 48, 64, 0, 0, 0xE0, 0, 64}) + endOfTrack()) +
                    chunk(nameEvent("Lead") + note(72, 10, 200, 3) + note(71, 0, 30, 9) + endOfTrack()));
    return seeds;
}

// Finds every "MTrk", including ones that occur by chance inside event data, and returns the
// offset of the four length bytes after it. A tag without eight bytes from its start to the end of
// the data is skipped.
std::vector<qsizetype> chunkLengthOffsets(const QByteArray& bytes) {
    std::vector<qsizetype> offsets;
    for (qsizetype at = bytes.indexOf("MTrk"); at >= 0; at = bytes.indexOf("MTrk", at + 1))
        if (at + 8 <= bytes.size())
            offsets.push_back(at + 4);
    return offsets;
}

// One to three damages of the kinds a broken download or a careless tool leaves behind.
QByteArray mutate(QByteArray bytes, std::mt19937& rng) {
    // A uniform index in [0, n − 1]; n of 0 is treated as 1, so an empty array gives 0 instead of
    // an invalid range.
    const auto below = [&](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(n, 1) - 1)(rng);
    };
    const auto byte = [&] { return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)); };
    const int damages = 1 + static_cast<int>(below(3));
    // Stops early once a truncation or removal has emptied the data, since every damage indexes
    // into it.
    for (int d = 0; d < damages && !bytes.isEmpty(); ++d) {
        switch (below(8)) {
        case 0: // flipped bits
            for (int i = 0, n = 1 + static_cast<int>(below(4)); i < n; ++i)
                bytes[below(bytes.size())] ^= static_cast<char>(1 << below(8));
            break;
        case 1: { // a byte set to a boundary value of the format
            const char values[] = {'\x00', '\x7F', '\x80', '\xFF', '\x51', '\x03', byte()};
            bytes[below(bytes.size())] = values[below(std::size(values))];
            break;
        }
        case 2: // cut short
            // Truncating to a length below the current size always loses at least one byte and may
            // leave nothing.
            bytes.truncate(below(bytes.size()));
            break;
        case 3: { // a chunk length changed
            const std::vector<qsizetype> offsets = chunkLengthOffsets(bytes);
            if (offsets.empty())
                break;
            const qsizetype at =
                offsets[static_cast<std::size_t>(below(static_cast<qsizetype>(offsets.size())))];
            // Lengths of zero, tiny, the whole file, the largest signed and unsigned 32-bit
            // values, and a random one are all tried.
            const std::uint32_t lengths[] = {0,
                                             1,
                                             7,
                                             static_cast<std::uint32_t>(bytes.size()),
                                             0x7FFFFFFF,
                                             0xFFFFFFFF,
                                             static_cast<std::uint32_t>(rng())};
            const QByteArray length = be(lengths[below(std::size(lengths))], 4);
            bytes.replace(at, 4, length);
            break;
        }
        case 4: // bytes inserted
            for (int i = 0, n = 1 + static_cast<int>(below(8)); i < n; ++i)
                bytes.insert(below(bytes.size() + 1), byte());
            break;
        case 5: // a stretch lost
            // QByteArray::remove stops at the end of the data when the stretch runs past it.
            bytes.remove(below(bytes.size()), 1 + below(16));
            break;
        case 6: { // a stretch repeated
            const qsizetype from = below(bytes.size());
            bytes.insert(below(bytes.size()), bytes.mid(from, 1 + below(32)));
            break;
        }
        case 7: // the track count changed
            // Bytes 10 and 11 of a standard header hold the track count.
            if (bytes.size() >= 12)
                bytes.replace(10, 2, be(static_cast<std::uint64_t>(below(65536)), 2));
            break;
        }
    }
    return bytes;
}

// Recomputes the range and duration from the notes, starting from the same 127..0 and 0 that a
// song without notes reports, and requires them to equal the song's own fields exactly. Notes must
// be finite, ordered by start and longer than 20 ms.
void expectSoundSong(const ParsedSong& song) {
    int minMidi = 127, maxMidi = 0;
    double duration = 0, previousStart = 0;
    for (const NoteEvent& n : song.notes) {
        ASSERT_TRUE(std::isfinite(n.start) && std::isfinite(n.end));
        ASSERT_GE(n.start, previousStart);
        ASSERT_GT(n.end - n.start, 0.02);
        ASSERT_TRUE(n.midi >= 0 && n.midi <= 255);
        ASSERT_FALSE(n.syllable.has_value());
        previousStart = n.start;
        minMidi = std::min(minMidi, n.midi);
        maxMidi = std::max(maxMidi, n.midi);
        duration = std::max(duration, n.end);
    }
    EXPECT_EQ(song.minMidi, minMidi);
    EXPECT_EQ(song.maxMidi, maxMidi);
    EXPECT_EQ(song.duration, duration);
    EXPECT_TRUE(std::isfinite(song.bpm) && song.bpm >= 0);
}

TEST(MidiParserRobustness, damagedFilesParseOrFailWithTheReadersErrors) {
    const QSet<QString> messages = {QStringLiteral("Не MIDI-файл (нет заголовка MThd)"),
                                    QStringLiteral("SMPTE-тайминг пока не поддерживается"),
                                    QStringLiteral("В файле не найдено нот"),
                                    QStringLiteral("Повреждённый MIDI-файл: 0 тиков на четверть")};
    // A fixed seed makes every run damage the files in the same way.
    std::mt19937 rng(20240611);
    int parsed = 0, formatErrors = 0, rangeErrors = 0;
    std::chrono::steady_clock::duration slowest{};
    for (const QByteArray& seed : seedFiles()) {
        // Each undamaged seed must parse, so that failures in the rounds come from the damage
        // alone.
        ASSERT_NO_THROW(MidiParser::parse(seed));
        for (int round = 0; round < 3000; ++round) {
            const QByteArray damaged = mutate(seed, rng);
            const auto started = std::chrono::steady_clock::now();
            try {
                expectSoundSong(MidiParser::parse(damaged));
                ++parsed;
            } catch (const FormatException& e) {
                EXPECT_TRUE(messages.contains(e.message())) << e.message().toStdString();
                ++formatErrors;
            } catch (const std::out_of_range&) {
                ++rangeErrors;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "unexpected " << e.what() << " for " << damaged.toHex().toStdString();
            }
            slowest = std::max(slowest, std::chrono::steady_clock::now() - started);
            // The first failure ends the test and prints the damaged input in hex, so it can be
            // replayed as a fixed case.
            if (::testing::Test::HasFailure())
                FAIL() << "input " << damaged.toHex().toStdString();
        }
    }
    // Every outcome must actually occur, or the mutations miss what they are meant to reach.
    EXPECT_GT(parsed, 0);
    EXPECT_GT(formatErrors, 0);
    EXPECT_GT(rangeErrors, 0);
    // Files of a few hundred bytes: any parse near this bound means a runaway walk.
    EXPECT_LT(slowest, std::chrono::milliseconds(500));
}

} // namespace
} // namespace kiv
