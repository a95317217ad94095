#include "host/startup.h"
#include "host/win32/standin/standinengine.h"
#include "host/win32/win32startup.h"

#include <windows.h>

// The Windows GUI entry. The stand-in takes the UI engine's place until the engine's own library
// is linked here.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Libraries are looked up only beside the executable and in the system's folders, never in the
    // working directory, before anything is loaded.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    kiv::standin::StandInEngineApi engine;
    kiv::Win32StartupPlatform platform(engine);
    return kiv::runStartup(platform);
}
