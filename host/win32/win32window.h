#pragma once

#include "host/win32/embedding.h"
#include "host/windowrules.h"

#include <string>
#include <windows.h>

namespace kiv {

// The window class of the main window: the one name under which it can be looked up.
inline constexpr const wchar_t* kMainWindowClassName = L"KivEditorMainWindow";

// The icon resource of the executable.
inline constexpr int kAppIconResource = 101;

// The desktop window manager's attribute that turns a title bar dark.
inline constexpr DWORD kImmersiveDarkModeAttribute = 20;

// How a window writes a desktop window manager attribute; DwmSetWindowAttribute in the program.
using WindowAttributeWriter = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value, DWORD size);

// A plain top-level window that stays hidden until shown, scales itself to its monitor's DPI,
// follows the system's light or dark title bar and keeps one child as its content. The window
// class is registered with the first window and unregistered with the last Win32Window object.
// Only the thread that made the window may use it.
class Win32Window {
public:
    // The engine answers the monitors' DPI.
    explicit Win32Window(embedding::EmbeddingApi& engine, WindowAttributeWriter writeAttribute = nullptr);
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;
    virtual ~Win32Window();

    // Creates the hidden window at origin and size (pixels at 96 DPI) scaled to the DPI of the
    // monitor nearest to the origin, replacing any window this object had. False when the class,
    // the window or onWindowCreated fails.
    bool createWindow(const std::wstring& title, WindowPoint origin, WindowSize size);
    // Shows the window normally; false when there is no window.
    bool show();
    // When set, destroying the window ends the thread's message loop with code 0.
    void setQuitOnClose(bool quitOnClose);
    // Makes content a child that fills the client area and has the keyboard focus.
    void setContent(HWND content);
    RECT clientArea() const;
    HWND windowHandle() const { return m_window; }
    void destroyWindow();

    // Sets the title bar dark or light after the system's apps theme; leaves it when unreadable.
    void applyTitleBarTheme(HWND window);

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

protected:
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    // After the window exists; false makes createWindow fail.
    virtual bool onWindowCreated();
    // When the window goes, and again when the object does; must bear being called twice.
    virtual void onWindowDestroyed();

private:
    HWND m_window = nullptr;
    bool m_quitOnClose = false;
    HWND m_content = nullptr;
    embedding::EmbeddingApi& m_engine;
    WindowAttributeWriter m_writeAttribute;
};

} // namespace kiv
