#pragma once

#include "core/ui/launcher.h"

namespace kiv {

// The launcher of the desktop the program runs on. Windows: the file manager "explorer.exe"
// started with "/select," and the path in backslashes as its two arguments, no shell between.
// Linux: the freedesktop file manager's ShowItems over the session bus; where no file manager
// answers, the folder opened by the desktop's default handler; false when there is none either.
// UI thread only.
class DesktopLauncher : public Launcher {
public:
    QCoro::Task<bool> showInFolder(QString path) override;
};

} // namespace kiv
