// A song's syllable chart, read and laid onto a small part.
#include "core/music/songchart.h"
#include "fuzzinput.h"

namespace {

kiv::ParsedSong threeNotes() {
    kiv::ParsedSong song;
    for (int i = 0; i < 3; ++i) {
        kiv::NoteEvent note;
        note.midi = 60 + i;
        note.start = i;
        note.end = i + 0.5;
        song.notes.append(note);
    }
    return song;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kiv::ParsedSong song = threeNotes();
    const std::optional<QString> text = kiv::fuzz::utf8TextOf(data, size);
    if (!text)
        return 0;
    if (const std::optional<QStringList> tokens = kiv::SongRepository::parseChart(*text)) {
        const kiv::ParsedSong charted = kiv::SongRepository::applyChart(song, *tokens);
        if (charted.notes.size() != song.notes.size())
            __builtin_trap(); // a chart names notes, it never adds or drops one
    }
    return 0;
}
