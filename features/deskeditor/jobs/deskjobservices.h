#pragma once

#include "core/base/clocksource.h"

#include <QString>

#include <memory>

namespace kiv {

class FileDialogs;
class KnownFolders;
class Launcher;
class MediaService;

// What the long jobs and their flows use from outside, handed down from the app's entry. Cheap to
// copy; the services outlive every flow.
struct DeskJobServices {
    MediaService* media = nullptr;
    FileDialogs* fileDialogs = nullptr;
    KnownFolders* folders = nullptr;
    Launcher* launcher = nullptr;
    // The jobs' timers: the worker's exit grace, the stop after a cancel, the retries of deleting.
    std::shared_ptr<ClockSource> clock = systemClockSource();
    // The kiv-worker program, which the host finds beside itself.
    QString workerProgram;
};

} // namespace kiv
