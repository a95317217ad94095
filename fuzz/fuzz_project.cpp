// project.json as the editor opens it, then what a save and a trial make of it: the phone's
// files, built and read back as the phone reads them.
#include "core/base/json.h"
#include "features/deskeditor/document/deskproject.h"
#include "features/deskeditor/document/desktrial.h"
#include "fuzzinput.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<QString> text = kiv::fuzz::utf8TextOf(data, size);
    if (!text)
        return 0;
    const std::optional<kiv::Json> json = kiv::parseJson(text->toUtf8());
    if (!json || !json->is_object())
        return 0;
    try {
        const kiv::DeskProject project =
            kiv::DeskProject::fromJson(*json, QStringLiteral("/nonexistent/song"));
        (void)project.toJsonBytes();
        const kiv::DeskArtifacts artifacts = project.buildArtifacts();
        (void)kiv::DeskTrial::parseArtifacts(artifacts);
    } catch (const kiv::UserError&) {
    } catch (const std::out_of_range&) { // read back: a MIDI file cut inside an event
    }
    return 0;
}
