#pragma once

#include <QString>

#include <functional>

namespace kiv {

class MainWindow;

// What a test may change about the host; the program itself always runs with the defaults.
struct HostOptions {
    QString mpvLibrary;                       // empty: libmpv's usual file name
    std::function<void(MainWindow&)> onShown; // called once the window is first shown
};

// The host program: makes the application ("KIV" / "kiv-editor", toolkit locale US English), the
// services in their fixed order and the hidden main window "kiv-editor" whose frame is 1280 x 720
// logical pixels at (10, 10); runs the app's entry, which shows the window with its first frame;
// runs the event loop; once it has ended and the window is gone, writes what the settings left
// unwritten, or says in a message box that it could not (finishKivApp). Answers 0 when the window
// is closed, 1 when the app could not start (the entry has said why on standard output and no
// window was shown).
int runHost(int& argc, char** argv, const HostOptions& options = {});

} // namespace kiv
