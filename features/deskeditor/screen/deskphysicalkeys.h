#pragma once

#include <QString>

#include <optional>

// Where a key sits on the keyboard, whatever layout is active: the editor's letter shortcuts also
// match by position, so that they work with a Cyrillic layout. Qt hands over the platform's own
// scan code (`QKeyEvent::nativeScanCode`); this turns it into the USB HID usage of the key, the
// layout-free name of a position. Pure functions, any thread.
namespace kiv {

// HID usages (keyboard page) of the letter keys the editor's shortcuts use.
namespace deskhid {
inline constexpr int a = 0x04;
inline constexpr int c = 0x06;
inline constexpr int s = 0x16;
inline constexpr int t = 0x17;
inline constexpr int v = 0x19;
inline constexpr int y = 0x1C;
inline constexpr int z = 0x1D;
} // namespace deskhid

// How a platform numbers its keys: X keycodes (the kernel's evdev code + 8) on xcb and Wayland,
// PC set-1 scan codes on Windows.
enum class DeskScanCodes { xkb, windows };

// The numbering of the Qt platform plugin named `platformName` (QGuiApplication::platformName):
// "windows" numbers by set 1, "xcb" and "wayland" by X keycodes; any other plugin (offscreen,
// minimal) passes the scan codes of the system it runs on.
DeskScanCodes deskScanCodesOf(const QString& platformName);

// The HID usage of the key at `scanCode`, for the letters of deskhid; none for any other key.
std::optional<int> deskHidUsage(quint32 scanCode, DeskScanCodes numbering);

} // namespace kiv
