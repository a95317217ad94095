#include "host/win32/win32window.h"

#include <dwmapi.h>
#include <optional>
#include <utility>

namespace kiv {

namespace {

// Shared by every Win32Window of the process: the class is registered with the first window that
// is made and unregistered once the last object, and with it the last window, is gone.
int liveWindows = 0;
bool classRegistered = false;

#ifndef WM_DWMCOLORIZATIONCOLORCHANGED
constexpr UINT WM_DWMCOLORIZATIONCOLORCHANGED = 0x0320;
#endif

constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

HINSTANCE thisModule() {
    return GetModuleHandleW(nullptr);
}

bool registerWindowClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::windowProcedure;
    windowClass.hInstance = thisModule();
    windowClass.hIcon = LoadIconW(thisModule(), MAKEINTRESOURCEW(kAppIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kMainWindowClassName;
    return RegisterClassExW(&windowClass) != 0;
}

// Lets the title bar and borders scale with the monitor's DPI. Taken from the user32 that the
// program already has loaded, so no library is searched for; older systems lack the function.
void enableNonClientDpiScaling(HWND window) {
    using Function = BOOL(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32)
        return;
    auto function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (function)
        function(window);
}

std::optional<std::uint32_t> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr,
                     &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

} // namespace

Win32Window::Win32Window(embedding::EmbeddingApi& engine, WindowAttributeWriter writeAttribute)
    : m_engine(engine), m_writeAttribute(writeAttribute ? writeAttribute : &DwmSetWindowAttribute) {
    ++liveWindows;
}

Win32Window::~Win32Window() {
    --liveWindows;
    destroyWindow();
}

bool Win32Window::createWindow(const std::wstring& title, WindowPoint origin, WindowSize size) {
    destroyWindow();

    if (!classRegistered) {
        if (!registerWindowClass())
            return false;
        classRegistered = true;
    }

    const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    const WindowRect frame = scaledWindowRect(origin, size, m_engine.dpiForMonitor(monitor));
    // Not visible: the window shows itself once there is something in it to see.
    const HWND window =
        CreateWindowExW(0, kMainWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, frame.x, frame.y,
                        frame.width, frame.height, nullptr, nullptr, thisModule(), this);
    if (!window)
        return false;

    applyTitleBarTheme(window);
    return onWindowCreated();
}

bool Win32Window::show() {
    if (!m_window)
        return false;
    ShowWindow(m_window, SW_SHOWNORMAL);
    return true;
}

void Win32Window::setQuitOnClose(bool quitOnClose) {
    m_quitOnClose = quitOnClose;
}

void Win32Window::setContent(HWND content) {
    m_content = content;
    SetParent(content, m_window);
    const RECT area = clientArea();
    MoveWindow(content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::clientArea() const {
    RECT area{};
    if (m_window)
        GetClientRect(m_window, &area);
    return area;
}

void Win32Window::destroyWindow() {
    onWindowDestroyed();
    // Forgotten before it is destroyed: the destroy message comes back here. The content goes with
    // its parent.
    m_content = nullptr;
    if (const HWND window = std::exchange(m_window, nullptr))
        DestroyWindow(window);
    // Called again from the destroy message while the window still exists, the class cannot be
    // unregistered yet; the outer call, after the window is gone, does it.
    if (liveWindows == 0 && classRegistered && UnregisterClassW(kMainWindowClassName, thisModule()))
        classRegistered = false;
}

void Win32Window::applyTitleBarTheme(HWND window) {
    const std::optional<bool> dark = darkTitleBar(readAppsUseLightTheme());
    if (!dark)
        return;
    const BOOL enable = *dark ? TRUE : FALSE;
    m_writeAttribute(window, kImmersiveDarkModeAttribute, &enable, sizeof(enable));
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* that = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
        enableNonClientDpiScaling(window);
        that->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto* that = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return that->handleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        m_window = nullptr;
        destroyWindow();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (m_content) {
            const RECT area = clientArea();
            MoveWindow(m_content, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (m_content)
            SetFocus(m_content);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

bool Win32Window::onWindowCreated() {
    return true;
}

void Win32Window::onWindowDestroyed() {}

} // namespace kiv
