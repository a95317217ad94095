#pragma once

// Helpers of the Windows host's tests, which run under wine with its null display.

#include "host/windowrules.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <windows.h>

namespace kiv::testing {

// Handles every message that is waiting for this thread, without waiting for more. Answers the
// code of the quit message when one came.
std::optional<int> handlePendingMessages();

// Wine's null display is 1024 x 768, and the system cuts a new window's size down to the screen.
// While this lives, main windows made on this thread may be as large as they are asked to be, so
// that they can be compared with the rectangle they were asked for.
class ScreenLimitLifted {
public:
    ScreenLimitLifted();
    ~ScreenLimitLifted();
    ScreenLimitLifted(const ScreenLimitLifted&) = delete;
    ScreenLimitLifted& operator=(const ScreenLimitLifted&) = delete;

private:
    HHOOK m_hook;
};

// A window attribute write as the recording writer saw it.
struct AttributeWrite {
    HWND window;
    DWORD attribute;
    BOOL value;
};

// Writes nothing to the window manager; keeps every write in attributeWrites().
HRESULT WINAPI recordAttributeWrite(HWND window, DWORD attribute, LPCVOID value, DWORD size);
std::vector<AttributeWrite>& attributeWrites();

// Sets or removes the current user's "AppsUseLightTheme" for as long as it lives, and puts the
// earlier state back afterwards.
class AppsTheme {
public:
    explicit AppsTheme(std::optional<DWORD> appsUseLightTheme);
    ~AppsTheme();
    void set(std::optional<DWORD> appsUseLightTheme);
    AppsTheme(const AppsTheme&) = delete;
    AppsTheme& operator=(const AppsTheme&) = delete;

private:
    std::optional<DWORD> m_before;
};

std::wstring windowClassName(HWND window);
std::wstring windowTitle(HWND window);
// A window's rectangle on the screen.
WindowRect screenRect(HWND window);
// A window's client area on the screen.
WindowRect clientScreenRect(HWND window);

} // namespace kiv::testing

namespace kiv {
inline std::ostream& operator<<(std::ostream& out, const WindowRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}
} // namespace kiv
