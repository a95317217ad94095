// The MIDI reader over a whole file's bytes.
#include "core/music/midiparser.h"
#include "fuzzinput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const kiv::ParsedSong song = kiv::MidiParser::parse(kiv::fuzz::bytesOf(data, size));
        for (const kiv::NoteEvent& note : song.notes)
            if (!(note.end > note.start))
                __builtin_trap(); // every note read lasts
    } catch (const kiv::UserError&) {
    } catch (const std::out_of_range&) { // the documented failure of a file cut inside an event
    }
    return 0;
}
