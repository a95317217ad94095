#pragma once

#include <cstdint>
#include <optional>

namespace kiv {

// Window geometry in pixels, free of any window system.
struct WindowPoint {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPoint&) const = default;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// The DPI at which a window's pixels are the pixels asked for.
inline constexpr unsigned kBaseDpi = 96;

// Origin and size given at kBaseDpi, scaled to the monitor's DPI: each value times dpi / 96,
// with the fraction dropped.
WindowRect scaledWindowRect(WindowPoint origin, WindowSize size, unsigned dpi);

// Whether the title bar is to be dark, from the system's "AppsUseLightTheme" value: dark for 0,
// light for any other value, and no change at all when the value could not be read.
std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace kiv
