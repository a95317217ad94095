#include "midiparser.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kiv {

namespace {

// Tempo of a file that sets none at tick 0: 120 quarter notes a minute.
constexpr int kDefaultMicrosPerQuarter = 500000;
// Notes this short or shorter are dropped, as the phone app drops them.
constexpr double kMinNoteSec = 0.02;

// Variable-length numbers and tick sums saturate here. A real file never comes near (2^53 ticks
// at 480 per quarter are thousands of years); saturating keeps hostile numbers from overflowing,
// and below this bound a tick count and its product with a tempo convert to seconds exactly as
// an integer product would.
constexpr std::uint64_t kNumberLimit = std::uint64_t{1} << 53;

struct RawNote {
    int key;                // the note-on's key byte, 0..255
    std::int64_t startTick; // from the start of the track
    std::int64_t endTick;
};

struct Track {
    QString name;
    std::vector<RawNote> notes; // in the order in which the notes ended
};

struct TempoPoint {
    std::int64_t tick;
    int microsPerQuarter; // 24-bit value of a set-tempo event
};

// Bounds-checked access to the file's bytes: a byte that is needed beyond the end is a range
// error, never a read past the buffer. Positions are 64-bit so that no length can wrap them.
class Bytes {
public:
    explicit Bytes(QByteArrayView data) : m_data(data), m_size(static_cast<std::uint64_t>(data.size())) {}

    std::uint64_t size() const { return m_size; }

    std::uint8_t at(std::uint64_t pos) const {
        if (pos >= m_size)
            throw std::out_of_range("MIDI data ends inside an event");
        return static_cast<std::uint8_t>(m_data[static_cast<qsizetype>(pos)]);
    }

    std::uint32_t be32(std::uint64_t pos) const {
        return std::uint32_t{at(pos)} << 24 | std::uint32_t{at(pos + 1)} << 16 |
               std::uint32_t{at(pos + 2)} << 8 | at(pos + 3);
    }

    // 7 bits a byte, high bit set while more follow. A number that runs off the end of the data
    // is a range error, so no length of the file makes this loop run longer than the file.
    std::uint64_t vlq(std::uint64_t& pos) const {
        std::uint64_t value = 0;
        for (;;) {
            const std::uint8_t b = at(pos++);
            value = std::min((value << 7) | (b & 0x7F), kNumberLimit);
            if ((b & 0x80) == 0)
                return value;
        }
    }

    bool hasTag(std::uint64_t pos, const char* tag) const {
        return pos <= m_size && m_size - pos >= 4 && std::equal(tag, tag + 4, m_data.data() + pos);
    }

    QByteArrayView slice(std::uint64_t start, std::uint64_t end) const {
        return m_data.sliced(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start));
    }

private:
    QByteArrayView m_data;
    std::uint64_t m_size;
};

QString readName(const Bytes& bytes, std::uint64_t start, std::uint64_t end) {
    end = std::min(end, bytes.size());
    if (start >= end)
        return {};
    const QByteArrayView raw = bytes.slice(start, end);
    // Older editors stored Cyrillic names in the Windows code page; a name that is not valid
    // UTF-8 (any replacement character after decoding) is read as Windows-1251.
    QString name = QString::fromUtf8(raw);
    if (name.contains(QChar::ReplacementCharacter))
        name = decodeCp1251(raw);
    return name.trimmed();
}

Track readTrack(const Bytes& bytes, std::uint64_t pos, std::uint64_t chunkEnd, int chunkNumber,
                std::vector<TempoPoint>& tempoPoints) {
    Track track{QStringLiteral("Track ") + QString::number(chunkNumber), {}};
    std::int64_t tick = 0;
    std::optional<std::uint8_t> runningStatus;
    // One table for all sixteen channels: notes pair by key alone, as the phone app pairs them.
    std::array<std::int64_t, 256> pendingOn;
    pendingOn.fill(-1);

    const auto endNote = [&](int key) {
        if (pendingOn[key] < 0)
            return;
        track.notes.push_back({key, pendingOn[key], tick});
        pendingOn[key] = -1;
    };

    const std::uint64_t end = std::min(chunkEnd, bytes.size());
    while (pos < end) {
        tick = std::min<std::int64_t>(tick + static_cast<std::int64_t>(bytes.vlq(pos)), kNumberLimit);

        const std::uint8_t first = bytes.at(pos);
        std::optional<std::uint8_t> status = runningStatus;
        if (first & 0x80) {
            // Every status byte becomes the running status, meta and system exclusive included,
            // so a data byte after a meta event is read as the next meta type.
            status = first;
            runningStatus = first;
            ++pos;
        }

        if (status == 0xF0 || status == 0xF7) {
            const std::uint64_t length = bytes.vlq(pos);
            pos += length;
        } else if (status == 0xFF) {
            const std::uint8_t type = bytes.at(pos++);
            const std::uint64_t length = bytes.vlq(pos);
            if (type == 0x51 && length == 3) {
                const int micros = bytes.at(pos) << 16 | bytes.at(pos + 1) << 8 | bytes.at(pos + 2);
                tempoPoints.push_back({tick, micros});
            } else if (type == 0x03) {
                // The last name event of the track wins, wherever it stands.
                track.name = readName(bytes, pos, pos + length);
            }
            pos += length;
        } else if (status && (*status & 0xF0) == 0x80) {
            // The velocity means nothing here, but an event cut before it is cut short all the
            // same, as a note-on is.
            const int key = bytes.at(pos);
            static_cast<void>(bytes.at(pos + 1));
            endNote(key);
            pos += 2;
        } else if (status && (*status & 0xF0) == 0x90) {
            const int key = bytes.at(pos);
            const int velocity = bytes.at(pos + 1);
            if (velocity == 0)
                endNote(key);
            else
                pendingOn[key] = tick; // replaces a pending note-on of the key; its onset is forgotten
            pos += 2;
        } else if (status &&
                   ((*status & 0xF0) == 0xA0 || (*status & 0xF0) == 0xB0 || (*status & 0xF0) == 0xE0)) {
            pos += 2;
        } else {
            // Program change, channel pressure, the other system messages, and a data byte before
            // any status: one data byte. Skipped bytes are not read, so they may lie past the end.
            pos += 1;
        }
    }
    return track;
}

bool containsAny(const QString& text, const QStringList& words) {
    return std::any_of(words.begin(), words.end(), [&](const QString& word) { return text.contains(word); });
}

const Track* pickVocalTrack(const std::vector<Track>& tracks) {
    static const QStringList kVocalWords = {QStringLiteral("vocal"), QStringLiteral("vox"),
                                            QStringLiteral("lead"),  QStringLiteral("melody"),
                                            QStringLiteral("voice"), QStringLiteral("вокал")};
    static const QStringList kBackingWords = {QStringLiteral("бэк"), QStringLiteral("бек"),
                                              QStringLiteral("подпев"), QStringLiteral("хор")};

    std::vector<const Track*> candidates;
    std::vector<QString> lowerNames;
    for (const Track& track : tracks) {
        if (track.notes.empty())
            continue;
        candidates.push_back(&track);
        lowerNames.push_back(track.name.toLower());
    }
    if (candidates.empty())
        return nullptr;

    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (containsAny(lowerNames[i], kVocalWords) && !containsAny(lowerNames[i], kBackingWords))
            return candidates[i];
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (containsAny(lowerNames[i], kVocalWords))
            return candidates[i];
    // max_element keeps the first of several equal counts.
    return *std::max_element(candidates.begin(), candidates.end(), [](const Track* a, const Track* b) {
        return a->notes.size() < b->notes.size();
    });
}

// Ticks to seconds over the tempo map. The running sum at each point is kept so that a tick is
// converted with one binary search; the sum is taken in the same order as walking the map from
// the start, so the seconds are the same to the bit.
class TempoMap {
public:
    TempoMap(std::vector<TempoPoint> points, int division)
        : m_points(std::move(points)), m_division(division) {
        std::stable_sort(m_points.begin(), m_points.end(),
                         [](const TempoPoint& a, const TempoPoint& b) { return a.tick < b.tick; });
        if (m_points.empty() || m_points.front().tick != 0)
            m_points.insert(m_points.begin(), TempoPoint{0, kDefaultMicrosPerQuarter});
        m_secondsAt.reserve(m_points.size());
        double sum = 0;
        for (std::size_t i = 0; i < m_points.size(); ++i) {
            m_secondsAt.push_back(sum);
            if (i + 1 < m_points.size())
                sum += segmentSeconds(m_points[i + 1].tick - m_points[i].tick, i);
        }
    }

    int firstMicrosPerQuarter() const { return m_points.front().microsPerQuarter; }

    double seconds(std::int64_t tick) const {
        // The points whose tick is below `tick`; the last of them is cut at `tick`.
        const auto after = std::lower_bound(m_points.begin(), m_points.end(), tick,
                                            [](const TempoPoint& p, std::int64_t t) { return p.tick < t; });
        if (after == m_points.begin())
            return 0;
        const std::size_t last = static_cast<std::size_t>(after - m_points.begin()) - 1;
        return m_secondsAt[last] + segmentSeconds(tick - m_points[last].tick, last);
    }

private:
    // Both factors stay below 2^53 (ticks saturate there; tempos are 24-bit), so the double
    // product equals the integer product rounded once.
    double segmentSeconds(std::int64_t ticks, std::size_t point) const {
        return static_cast<double>(ticks) * m_points[point].microsPerQuarter / m_division / 1000000.0;
    }

    std::vector<TempoPoint> m_points;
    std::vector<double> m_secondsAt;
    int m_division;
};

// A file's tracks and tempo points as the reader walks its chunks, and its time division.
struct Walked {
    std::vector<Track> tracks;
    std::vector<TempoPoint> tempoPoints;
    int division = 0;
    std::size_t vocal = 0; // the part's track, as pickVocalTrack chose it
};

Walked walkChunks(const Bytes& bytes) {
    if (bytes.size() < 14 || !bytes.hasTag(0, "MThd"))
        throw FormatException(QStringLiteral("Не MIDI-файл (нет заголовка MThd)"));
    // The header's length and format fields are not read: chunks always start at offset 14.
    const int trackCount = bytes.at(10) << 8 | bytes.at(11);
    Walked walked;
    walked.division = bytes.at(12) << 8 | bytes.at(13);
    if (walked.division & 0x8000)
        throw FormatException(QStringLiteral("SMPTE-тайминг пока не поддерживается"));
    // Every tick would be infinitely long; the phone app would compute times of NaN.
    if (walked.division == 0)
        throw FormatException(QStringLiteral("Повреждённый MIDI-файл: 0 тиков на четверть"));

    std::uint64_t pos = 14;
    // Chunks of any type count as chunk numbers and towards the header's track count.
    for (int chunkNumber = 1; chunkNumber <= trackCount; ++chunkNumber) {
        if (pos >= bytes.size() || bytes.size() - pos < 8)
            break;
        const std::uint64_t chunkEnd = pos + 8 + bytes.be32(pos + 4);
        if (bytes.hasTag(pos, "MTrk"))
            walked.tracks.push_back(readTrack(bytes, pos + 8, chunkEnd, chunkNumber, walked.tempoPoints));
        pos = chunkEnd;
    }
    const Track* vocal = pickVocalTrack(walked.tracks);
    if (!vocal)
        throw FormatException(QStringLiteral("В файле не найдено нот"));
    walked.vocal = static_cast<std::size_t>(vocal - walked.tracks.data());
    return walked;
}

} // namespace

ParsedSong MidiParser::parse(QByteArrayView data) {
    Walked walked = walkChunks(Bytes(data));
    const Track* vocal = &walked.tracks[walked.vocal];
    const TempoMap tempo(std::move(walked.tempoPoints), walked.division);
    ParsedSong song;
    song.trackName = vocal->name;
    song.notes.reserve(static_cast<qsizetype>(vocal->notes.size()));
    for (const RawNote& raw : vocal->notes) {
        const double start = tempo.seconds(raw.startTick);
        const double end = tempo.seconds(raw.endTick);
        if (end - start <= kMinNoteSec)
            continue;
        NoteEvent note;
        note.midi = raw.key;
        note.start = start;
        note.end = end;
        song.notes.push_back(note);
    }
    // Notes that start together go by pitch, the order in which the editor lays a syllable chart
    // onto them (see ParsedSong).
    std::stable_sort(song.notes.begin(), song.notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return a.start < b.start || (a.start == b.start && a.midi < b.midi);
    });
    for (const NoteEvent& note : song.notes) {
        song.minMidi = std::min(song.minMidi, note.midi);
        song.maxMidi = std::max(song.maxMidi, note.midi);
        song.duration = std::max(song.duration, note.end);
    }
    const int micros = tempo.firstMicrosPerQuarter();
    song.bpm = micros < 1 ? 0.0 : 60000000.0 / micros;
    return song;
}

QStringList MidiParser::otherNoteTracks(QByteArrayView data) {
    const Walked walked = walkChunks(Bytes(data));
    QStringList names;
    for (std::size_t i = 0; i < walked.tracks.size(); ++i)
        if (i != walked.vocal && !walked.tracks[i].notes.empty())
            names << walked.tracks[i].name;
    return names;
}

QString decodeCp1251(QByteArrayView bytes) {
    // 0x80..0xBF of the published Windows-1251 table; 0x98 is undefined there.
    static const char16_t kHigh[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
        0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 0x88
        0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
        0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 0x98
        0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // 0xA0
        0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // 0xA8
        0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // 0xB0
        0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // 0xB8
    };
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80)
            text.append(QChar(b));
        else if (b >= 0xC0)
            text.append(QChar(char16_t(b + 848))); // А (U+0410) .. я (U+044F)
        else
            text.append(QChar(kHigh[b - 0x80]));
    }
    return text;
}

} // namespace kiv
