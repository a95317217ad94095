// Starts the desktop of the tests' wine session before any test runs, and holds it until the
// session is ended. Wine starts the desktop process for the first program that needs it and waits
// for it only so long, and ends it shortly after the last program on it is gone: test processes
// that start together after a pause then each start one, and on a loaded machine their windows
// cannot be made. The desktop process also keeps the standard error of the program that started
// it, which must not be one of the test run's pipes or files.
//   kiv_win32_start_desktop          starts the holder and answers 0 once the desktop is up
//   kiv_win32_start_desktop --hold   the holder: brings the desktop up and stays until killed
#include <string>
#include <windows.h>

namespace {

constexpr const wchar_t* kReadyEvent = L"Local\\kiv-win32-tests-desktop-ready";
// Generous: the desktop's first start on a loaded two-core machine takes seconds, not minutes.
constexpr DWORD kStartTimeoutMs = 240000;

int hold() {
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReadyEvent);
    if (!ready || !GetDesktopWindow())
        return 1;
    SetEvent(ready);
    Sleep(INFINITE);
    return 0;
}

int start() {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kReadyEvent);
    if (!ready)
        return 1;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(path) + L"\" --hold";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &process))
        return 1;
    const HANDLE waited[] = {ready, process.hProcess};
    const DWORD result = WaitForMultipleObjects(2, waited, FALSE, kStartTimeoutMs);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result == WAIT_OBJECT_0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    return argc > 1 && std::string(argv[1]) == "--hold" ? hold() : start();
}
