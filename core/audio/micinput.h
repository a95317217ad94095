#pragma once

#include "core/audio/micrecorder.h"
#include "core/settings/appsettings.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

// Turns the user's microphone choice (the settings' `micMode` and `micLabel`) into the
// configuration with which the recorder opens its PCM stream, and decides which input devices the
// user may choose from: loopback devices, which capture the computer's own output, never are.
// UI thread.
namespace kiv::MicInput {

// The configuration for the choice that `settings` holds when called: with `automatic` the
// system's default input, without listing any device; otherwise the recorder's devices through
// `pick`. Never fails: a listing that fails (or a pick that does) gives the default input.
QCoro::Task<MicConfig> config(std::shared_ptr<MicRecorder> recorder,
                              const AppSettings& settings = AppSettings::instance());

// The device for a choice, or none for the system's default input: none for `builtin` and
// `automatic`; for `device` the first selectable device, in list order, whose label equals
// `label` exactly (case and spacing included), none when `label` is missing, empty or unmatched.
std::optional<MicDevice> pick(const std::vector<MicDevice>& devices, MicMode mode,
                              const std::optional<QString>& label);

// The devices that are not loopback devices, in list order. A device is a loopback device when
// its recorder marks it so, or when its label, lower-cased, contains "stereo mix",
// "стерео микшер", "stereomix", "what u hear", "wave out mix" or "loopback".
std::vector<MicDevice> selectable(const std::vector<MicDevice>& devices);

} // namespace kiv::MicInput
