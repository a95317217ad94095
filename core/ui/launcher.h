#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace kiv {

// Starts the desktop's own programs for the user: the file manager showing a saved file. The real
// one is DesktopLauncher (platform/launcher); tests record the calls. UI thread only.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Opens the file manager on the folder of `path` with that file selected where the desktop
    // can select one, else on the folder alone. Completes with whether the desktop took it: false
    // where it has no file manager to start, and the caller then says where the file is.
    virtual QCoro::Task<bool> showInFolder(QString path) = 0;
};

} // namespace kiv
