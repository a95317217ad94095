// A song's text file (header and lyrics), which never fails to read.
#include "core/music/songmeta.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const std::optional<QString> text = kiv::fuzz::utf8TextOf(data, size))
        (void)kiv::SongMeta::parse(*text);
    return 0;
}
