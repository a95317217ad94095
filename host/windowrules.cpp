/*
 * Window rules that need no window system: geometry scaled from 96 DPI, and the title-bar choice
 * from the theme value.
 */
#include "host/windowrules.h"

namespace kiv {

namespace {

int scaled(int value, double factor) {
    // Truncates toward zero: 101 at 144 DPI gives a factor of 1.5, so 151.5 becomes 151, and -101
    // becomes -151.
    return static_cast<int>(value * factor);
}

} // namespace

WindowRect scaledWindowRect(WindowPoint origin, WindowSize size, unsigned dpi) {
    const double factor = static_cast<double>(dpi) / kBaseDpi;
    return {scaled(origin.x, factor), scaled(origin.y, factor), scaled(size.width, factor),
            scaled(size.height, factor)};
}

std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) {
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace kiv
