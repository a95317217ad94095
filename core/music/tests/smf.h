#pragma once

#include <QByteArray>

#include <cstdint>
#include <initializer_list>

// Small builders for hand-made Standard MIDI Files in tests: a file is a header followed by
// chunks, a chunk body is a run of raw bytes.
namespace kiv::testing {

inline QByteArray raw(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

inline QByteArray be(std::uint64_t value, int width) {
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(static_cast<char>(value >> (8 * i)));
    return out;
}

inline QByteArray vlq(std::uint64_t value) {
    QByteArray out(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        out.prepend(static_cast<char>((value & 0x7F) | 0x80));
    return out;
}

// "MThd" with the 6-byte body: format, track count, division.
inline QByteArray header(int trackCount, int division = 480, int format = 1) {
    return QByteArray("MThd") + be(6, 4) + be(format, 2) + be(trackCount, 2) + be(division, 2);
}

inline QByteArray chunk(const QByteArray& body, const char* type = "MTrk") {
    return QByteArray(type, 4) + be(static_cast<std::uint64_t>(body.size()), 4) + body;
}

// Meta events after a delta of 0.
inline QByteArray nameEvent(const QByteArray& text) {
    return raw({0, 0xFF, 0x03}) + vlq(text.size()) + text;
}
inline QByteArray tempoEvent(std::uint64_t delta, int microsPerQuarter) {
    return vlq(delta) + raw({0xFF, 0x51, 0x03}) + be(static_cast<std::uint64_t>(microsPerQuarter), 3);
}
inline QByteArray endOfTrack() {
    return raw({0, 0xFF, 0x2F, 0});
}

// A note on channel `channel` from `delta` ticks after the previous event, lasting `length`.
inline QByteArray note(int key, std::uint64_t delta, std::uint64_t length, int channel = 0) {
    return vlq(delta) + raw({0x90 | channel, key, 100}) + vlq(length) + raw({0x80 | channel, key, 0});
}

} // namespace kiv::testing
