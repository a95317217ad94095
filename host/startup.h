#pragma once

#include "host/windowrules.h"

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The one main window: its title, and its origin and size in pixels at 96 DPI.
inline constexpr std::wstring_view kMainWindowTitle = L"kiv-editor";
inline constexpr WindowPoint kMainWindowOrigin{10, 10};
inline constexpr WindowSize kMainWindowSize{1280, 720};

// What the UI engine is told to run: its data files and the compiled app, and the arguments for
// the app's entry. Paths are wide strings, as Windows takes them.
struct EngineProject {
    std::wstring assetsPath;                      // the engine's asset folder
    std::wstring icuDataPath;                     // the Unicode data file
    std::wstring appLibraryPath;                  // the compiled app library
    std::vector<std::string> entrypointArguments; // UTF-8
    bool operator==(const EngineProject&) const = default;
};

// The project of the folder "data" beside the executable. The paths are anchored to the
// executable's own folder, never the working directory, so that a library planted in the folder
// the program is started from is not what the engine loads. An empty folder leaves them relative.
EngineProject engineProjectFromData(std::wstring_view executableFolder);

// The facilities start-up drives, in the order it drives them. The Windows host implements them
// with Win32; tests with a fake.
class StartupPlatform {
public:
    virtual ~StartupPlatform() = default;

    virtual bool attachToParentConsole() = 0;
    virtual bool debuggerPresent() = 0;
    virtual void openDebugConsole() = 0;

    // COM for this thread, as a single-threaded apartment.
    virtual void initializeCom() = 0;
    virtual void uninitializeCom() = 0;

    virtual std::wstring executableFolder() = 0;
    virtual std::vector<std::string> commandLineArguments() = 0;

    // Makes the main window object for the project and asks it to create its window.
    virtual bool createMainWindow(const EngineProject& project, std::wstring_view title, WindowPoint origin,
                                  WindowSize size) = 0;
    virtual void setQuitOnClose(bool quit) = 0;
    // Runs until the quit message; answers its code.
    virtual int runMessageLoop() = 0;
    virtual void destroyMainWindow() = 0;
};

// The program from its first instruction to its exit code: a console only when there is a parent's
// to attach to or a debugger to read one; COM before the window; 1 when the window cannot be made
// (leaving COM as it is, since the process ends anyway); otherwise the message loop's code, which
// is 0 when the window closes and 1 when the engine reported that the app failed to start.
int runStartup(StartupPlatform& platform);

} // namespace kiv
