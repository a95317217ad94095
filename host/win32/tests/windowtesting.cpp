/*
 * Test helpers for the Win32 host, meant to run on the test's own thread: they drain pending
 * messages, let main windows grow past the screen, record title-bar attribute writes instead of
 * sending them, and set the user's apps theme for a while. ScreenLimitLifted installs a creation
 * hook on the current thread, and for each window of the main class the hook swaps in a procedure
 * that raises the maximum tracking size after the original one has answered. AppsTheme reads the
 * registry value first, so that its destructor can write it back or delete it. The remaining
 * functions read a window's class name, title and rectangles.
 */
#include "host/win32/tests/windowtesting.h"

#include "host/win32/win32window.h"

namespace kiv::testing {

namespace {

constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// The procedure the hook replaced, which roomyProcedure forwards to; a single slot, overwritten on
// each main window's creation.
WNDPROC roomyOriginal = nullptr;

LRESULT CALLBACK roomyProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const LRESULT result = CallWindowProcW(roomyOriginal, window, message, wparam, lparam);
    // The original answer is kept and only the maximum tracking size is raised, well above the
    // 1024 x 768 null display.
    if (message == WM_GETMINMAXINFO)
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMaxTrackSize = POINT{16384, 16384};
    return result;
}

// Called before the window's first message, which is the one that asks for its size limits.
LRESULT CALLBACK liftOnCreation(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
        const auto* creation = reinterpret_cast<const CBT_CREATEWNDW*>(lparam);
        const LPCWSTR className = creation->lpcs->lpszClass;
        // The class may be given as an atom, which is not text and must not be read as a string.
        if (!IS_INTRESOURCE(className) && std::wstring(className) == kMainWindowClassName) {
            // SetWindowLongPtrW answers the previous procedure, which is kept for roomyProcedure
            // to call.
            roomyOriginal = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                reinterpret_cast<HWND>(wparam), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(roomyProcedure)));
        }
    }
    // Every notification is passed on, whether or not it was acted on.
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Empty when the value is missing or is not a DWORD, so AppsTheme can tell absence apart from 0.
std::optional<DWORD> readTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                     &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<int> handlePendingMessages() {
    std::optional<int> quit;
    MSG message{};
    // Does not block; WM_QUIT is never dispatched, and later messages are still handled, with the
    // last quit code kept.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quit = static_cast<int>(message.wParam);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return quit;
}

// Hooks this thread only; m_hook is null when installing fails, and the destructor then has
// nothing to remove.
ScreenLimitLifted::ScreenLimitLifted()
    : m_hook(SetWindowsHookExW(WH_CBT, liftOnCreation, nullptr, GetCurrentThreadId())) {}

ScreenLimitLifted::~ScreenLimitLifted() {
    if (m_hook)
        UnhookWindowsHookEx(m_hook);
}

// Only a BOOL-sized value is read; a write of any other size is recorded as FALSE. It always
// reports success.
HRESULT WINAPI recordAttributeWrite(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    BOOL flag = FALSE;
    if (size == sizeof(BOOL))
        flag = *static_cast<const BOOL*>(value);
    attributeWrites().push_back({window, attribute, flag});
    return S_OK;
}

std::vector<AttributeWrite>& attributeWrites() {
    // One list for the whole process; nothing here ever clears it, so it grows across calls.
    static std::vector<AttributeWrite> writes;
    return writes;
}

// The earlier state is read before set changes it, so an absent value is deleted again on
// destruction.
AppsTheme::AppsTheme(std::optional<DWORD> appsUseLightTheme) : m_before(readTheme()) {
    set(appsUseLightTheme);
}

AppsTheme::~AppsTheme() {
    set(m_before);
}

// Results of the registry calls are ignored.
void AppsTheme::set(std::optional<DWORD> appsUseLightTheme) {
    if (appsUseLightTheme) {
        const DWORD value = *appsUseLightTheme;
        RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", REG_DWORD, &value,
                        sizeof(value));
    } else {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme");
    }
}

std::wstring windowClassName(HWND window) {
    wchar_t name[256] = {};
    // Names longer than 255 characters are cut short; on failure the zeroed buffer gives an empty
    // string.
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring windowTitle(HWND window) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    return title;
}

WindowRect screenRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // Edges become origin plus size: left 10 and right 110 give a width of 100.
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

WindowRect clientScreenRect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    // The RECT is treated as two POINTs and moved from client coordinates, where the top-left is
    // (0, 0), to screen coordinates.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

} // namespace kiv::testing
