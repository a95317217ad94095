#pragma once

#include "core/app/velmoapp.h"

#include <qcoro/qcorotask.h>

namespace kiv {

class MainWindow;
struct Services;

// The app's entry, run once by the host after it has made the toolkit and the window. In order:
// loads the toolkit's Russian translations, registers the font licences, gives every audio player
// the title "kiv-editor", loads the player back end, loads the settings, makes the one-time
// estimate of past practice time, starts the temporary-file sweep without waiting for it, and
// hands the root view to the window (which then shows). When a step fails, whatever the failure,
// its text is on standard output and the task fails with it; no root view is made.
QCoro::Task<void> appMain(const Services& services, MainWindow& window, VelmoApp::HomeFactory home);

} // namespace kiv
