/*
 * Builds a one-track Standard MIDI File in memory from notes given in ticks. `build` turns each
 * note that `holds` keeps into an on and an off event and sorts them by tick, with offs first at
 * equal ticks. It then writes the tempo and name meta events, the note events as delta times and
 * the end-of-track event into a track body. The header and the track's length go in front last,
 * because the length is known only once the body is complete.
 */
#include "midiwriter.h"

#include "core/base/numbers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kiv {

namespace {

constexpr int kTicksPerQuarter = 480;
constexpr double kDefaultBpm = 120;
// A set-tempo event holds 24 bits; 0 would stop time and make the reader drop every note.
constexpr std::int64_t kMinMicrosPerQuarter = 1;
constexpr std::int64_t kMaxMicrosPerQuarter = 0xFFFFFF;

struct Event {
    std::int64_t tick;
    bool on;
    int key;
};

// Most significant group first, 7 bits a byte, the high bit on every byte but the last; a
// negative value is written as 0.
void appendVlq(QByteArray& out, std::int64_t value) {
    std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    // Ten groups of 7 bits cover all 64 bits of any uint64_t value.
    char groups[10];
    int n = 0;
    // A do-while, so that 0 still writes one byte; 200 gives the groups 0x48 and then 0x01, which
    // are written as 0x81 0x48.
    do {
        groups[n++] = static_cast<char>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1)
        out.append(static_cast<char>(groups[--n] | 0x80));
    out.append(groups[0]);
}

// Big-endian, as every length in a MIDI file is; each char cast keeps the low byte of its shift.
void appendBe32(QByteArray& out, std::uint32_t v) {
    out.append(static_cast<char>(v >> 24));
    out.append(static_cast<char>(v >> 16));
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v));
}

} // namespace

bool MidiWriter::holds(const MidiNote& note) {
    return note.endTick > std::max(note.startTick, 0);
}

QByteArray MidiWriter::build(std::span<const MidiNote> notes, double bpm, const QString& trackName) {
    const double tempoBpm = bpm > 0 ? bpm : kDefaultBpm;
    // At 120 bpm this is 500000 microseconds per quarter; roundToInt keeps the result within the
    // 24-bit bounds.
    const auto micros = roundToInt(60000000.0 / tempoBpm, kMinMicrosPerQuarter, kMaxMicrosPerQuarter);

    std::vector<Event> events;
    events.reserve(notes.size() * 2);
    for (const MidiNote& note : notes) {
        if (!holds(note))
            continue;
        // Clamped to tick 0 before the sort, so that the offs still come first there and no later
        // note moves.
        events.push_back({std::max(note.startTick, 0), true, note.key});
        events.push_back({note.endTick, false, note.key});
    }
    // A note-off sorts before a note-on of the same tick, so a key that ends where it starts again
    // is closed before it is reopened; stable_sort keeps the order of `notes` among equal events.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick)
            return a.tick < b.tick;
        return !a.on && b.on;
    });

    QByteArray track;
    track.reserve(static_cast<qsizetype>(events.size()) * 4 + 32);
    // Delta 0, then set-tempo meta 0x51 of length 3, followed by the microseconds as 24 bits, high
    // byte first.
    track.append("\x00\xFF\x51\x03", 4);
    track.append(static_cast<char>(micros >> 16));
    track.append(static_cast<char>(micros >> 8));
    track.append(static_cast<char>(micros));

    const QByteArray name = trackName.toUtf8();
    // Track-name meta event 0x03 at delta 0; its length precedes the UTF-8 bytes as a
    // variable-length quantity.
    track.append("\x00\xFF\x03", 3);
    appendVlq(track, name.size());
    track.append(name);

    std::int64_t previousTick = 0;
    for (const Event& event : events) {
        // Each delta is relative to the previous event, and the sorted ticks keep it from going
        // negative.
        appendVlq(track, event.tick - previousTick);
        previousTick = event.tick;
        // Status 0x90 is a note-on and 0x80 a note-off, both on channel 0; the velocity is 100
        // (0x64) for an on and 0 for an off.
        track.append(event.on ? '\x90' : '\x80');
        track.append(static_cast<char>(event.key & 0x7F));
        track.append(event.on ? '\x64' : '\x00');
    }
    track.append("\x00\xFF\x2F\x00", 4);

    QByteArray file;
    file.reserve(track.size() + 22);
    // Header chunk: length 6, format 0 and one track, followed by the division 480 as two bytes.
    file.append("MThd\x00\x00\x00\x06\x00\x00\x00\x01", 12);
    file.append(static_cast<char>(kTicksPerQuarter >> 8));
    file.append(static_cast<char>(kTicksPerQuarter & 0xFF));
    file.append("MTrk", 4);
    // The chunk length counts the body only, not the "MTrk" tag or the four length bytes.
    appendBe32(file, static_cast<std::uint32_t>(track.size()));
    file.append(track);
    return file;
}

} // namespace kiv
