#include "core/audio/micinput.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kiv::MicInput {

namespace {

// Labels of inputs that record the computer's own output, lower case.
const QString kLoopbackMarkers[] = {
    QStringLiteral("stereo mix"),  QStringLiteral("стерео микшер"), QStringLiteral("stereomix"),
    QStringLiteral("what u hear"), QStringLiteral("wave out mix"),  QStringLiteral("loopback"),
};

// The recorder's own mark counts beside the label markers: a PulseAudio monitor is labelled
// "Monitor of …", which no marker names.
bool isLoopback(const MicDevice& device) {
    if (device.loopback)
        return true;
    const QString label = device.label.toLower();
    return std::any_of(std::begin(kLoopbackMarkers), std::end(kLoopbackMarkers),
                       [&label](const QString& marker) { return label.contains(marker); });
}

QCoro::Task<MicConfig> configFor(std::shared_ptr<MicRecorder> recorder, MicMode mode,
                                 std::optional<QString> label) {
    MicConfig result;
    if (mode == MicMode::automatic)
        co_return result;
    try {
        QCoro::Task<std::vector<MicDevice>> listing = recorder->listInputDevices();
        const std::vector<MicDevice> devices = co_await listing;
        result.device = pick(devices, mode, label);
    } catch (...) {
        // The default input serves whenever the choice cannot be found.
        result.device.reset();
    }
    co_return result;
}

} // namespace

QCoro::Task<MicConfig> config(std::shared_ptr<MicRecorder> recorder, const AppSettings& settings) {
    // The choice is read now: the coroutine gets copies, never the settings object.
    return configFor(std::move(recorder), settings.micMode(), settings.micLabel());
}

std::optional<MicDevice> pick(const std::vector<MicDevice>& devices, MicMode mode,
                              const std::optional<QString>& label) {
    if (mode != MicMode::device || !label || label->isEmpty())
        return std::nullopt;
    for (const MicDevice& device : devices)
        if (!isLoopback(device) && device.label == *label)
            return device;
    return std::nullopt;
}

std::vector<MicDevice> selectable(const std::vector<MicDevice>& devices) {
    std::vector<MicDevice> result;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(result),
                 [](const MicDevice& device) { return !isLoopback(device); });
    return result;
}

} // namespace kiv::MicInput
