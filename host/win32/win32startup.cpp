/*
 * Implements StartupPlatform on Win32 by handing each step to the system or to the process
 * helpers, with the main window an EngineWindow held in m_window. setQuitOnClose does nothing
 * until createMainWindow has run, runMessageLoop returns once WM_QUIT arrives, and
 * destroyMainWindow releases the window.
 */
#include "host/win32/win32startup.h"

#include "host/win32/win32process.h"

#include <objbase.h>

namespace kiv {

bool Win32StartupPlatform::attachToParentConsole() {
    return AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

bool Win32StartupPlatform::debuggerPresent() {
    return IsDebuggerPresent() != 0;
}

void Win32StartupPlatform::openDebugConsole() {
    kiv::openDebugConsole(m_engine);
}

void Win32StartupPlatform::initializeCom() {
    // The result is ignored; the calling thread joins a single-threaded apartment, to be balanced
    // by uninitializeCom on the same thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void Win32StartupPlatform::uninitializeCom() {
    CoUninitialize();
}

std::wstring Win32StartupPlatform::executableFolder() {
    return kiv::executableFolder();
}

std::vector<std::string> Win32StartupPlatform::commandLineArguments() {
    return kiv::commandLineArguments();
}

bool Win32StartupPlatform::createMainWindow(const EngineProject& project, std::wstring_view title,
                                            WindowPoint origin, WindowSize size) {
    // Any earlier window is destroyed only after the new one has been constructed, when the
    // pointer is reassigned.
    m_window = std::make_unique<EngineWindow>(m_engine, project);
    return m_window->createWindow(std::wstring(title), origin, size);
}

void Win32StartupPlatform::setQuitOnClose(bool quit) {
    if (m_window)
        m_window->setQuitOnClose(quit);
}

int Win32StartupPlatform::runMessageLoop() {
    MSG message{};
    // GetMessageW answers -1 on error, so the test for > 0 stops on errors as well as on WM_QUIT.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // After an error the last message is not WM_QUIT, so 1 is returned; otherwise the quit code is
    // returned.
    return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 1;
}

void Win32StartupPlatform::destroyMainWindow() {
    m_window.reset();
}

} // namespace kiv
