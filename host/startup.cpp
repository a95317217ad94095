#include "host/startup.h"

namespace kiv {

namespace {

// The folder of the engine's files and the compiled app, beside the executable, and the names
// inside it. The asset folder's name is the one the engine's packaging writes.
constexpr std::wstring_view kDataFolder = L"data";
constexpr std::wstring_view kAssetsFolder = L"assets";
constexpr std::wstring_view kIcuDataFile = L"icudtl.dat";
constexpr std::wstring_view kAppLibrary = L"app.so";

std::wstring dataPath(std::wstring_view executableFolder, std::wstring_view name) {
    std::wstring path(executableFolder);
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/')
        path += L'\\';
    path += kDataFolder;
    path += L'\\';
    path += name;
    return path;
}

} // namespace

EngineProject engineProjectFromData(std::wstring_view executableFolder) {
    return {dataPath(executableFolder, kAssetsFolder),
            dataPath(executableFolder, kIcuDataFile),
            dataPath(executableFolder, kAppLibrary),
            {}};
}

int runStartup(StartupPlatform& platform) {
    // Started from a console, the program writes to it; started from the desktop, a console of
    // its own opens only for a debugger.
    if (!platform.attachToParentConsole() && platform.debuggerPresent())
        platform.openDebugConsole();

    platform.initializeCom();

    EngineProject project = engineProjectFromData(platform.executableFolder());
    project.entrypointArguments = platform.commandLineArguments();

    if (!platform.createMainWindow(project, kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) {
        platform.destroyMainWindow();
        return 1;
    }
    platform.setQuitOnClose(true);
    const int code = platform.runMessageLoop();
    platform.uninitializeCom();
    platform.destroyMainWindow();
    return code;
}

} // namespace kiv
