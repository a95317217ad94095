// The worker's job line and the arguments of its two kinds, read as the export and the send
// entries read them before they touch any file.
#include "core/base/workerwire.h"
#include "core/package/kivwire.h"
#include "fuzzinput.h"
#include "worker/workerprotocol.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::worker;
    using namespace kiv::WorkerWire;
    // The worker reports every std::exception as its one marked failure line.
    try {
        const JobLine job = parseJobLine(kiv::fuzz::bytesOf(data, size).toByteArray());
        const kiv::Json& a = job.arguments;
        if (job.kind == "export") {
            (void)kiv::WorkerWire::ExportRequest::fromJson(a);
        } else if (job.kind == "send") {
            (void)stringArgument(a, 0);
            (void)stringArgument(a, 1);
            (void)kiv::KivWire::headFromJson(objectArgument(a, 2));
            (void)kiv::KivWire::sourcesFromJson(arrayArgument(a, 3));
            (void)integerArgument(a, 4);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
