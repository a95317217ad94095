#pragma once

#include <QString>

namespace kiv {

// Starts the desktop's own programs for the user: the file manager showing a saved file. The real
// one is DesktopLauncher (platform/launcher); tests record the calls. Whether anything opened is
// not reported: the user sees it or not. UI thread only.
class Launcher {
public:
    virtual ~Launcher() = default;

    // Opens the file manager on the folder of `path` with that file selected where the desktop
    // can select one, else on the folder alone.
    virtual void showInFolder(const QString& path) = 0;
};

} // namespace kiv
