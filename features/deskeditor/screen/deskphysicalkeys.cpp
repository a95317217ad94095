#include "deskphysicalkeys.h"

#include <array>
#include <utility>

namespace kiv {

namespace {

// Set-1 scan codes of the letters; the kernel's evdev codes are the same numbers.
constexpr std::array<std::pair<quint32, int>, 7> kSetOne{{
    {0x1E, deskhid::a},
    {0x2E, deskhid::c},
    {0x1F, deskhid::s},
    {0x14, deskhid::t},
    {0x2F, deskhid::v},
    {0x15, deskhid::y},
    {0x2C, deskhid::z},
}};

// X numbers a key by its evdev code + 8.
constexpr quint32 kXkbOffset = 8;

} // namespace

DeskScanCodes deskScanCodesOf(const QString& platformName) {
    if (platformName == QLatin1String("windows"))
        return DeskScanCodes::windows;
    if (platformName == QLatin1String("xcb") || platformName.startsWith(QLatin1String("wayland")))
        return DeskScanCodes::xkb;
#ifdef Q_OS_WIN
    return DeskScanCodes::windows;
#else
    return DeskScanCodes::xkb;
#endif
}

std::optional<int> deskHidUsage(quint32 scanCode, DeskScanCodes numbering) {
    if (numbering == DeskScanCodes::xkb) {
        if (scanCode < kXkbOffset)
            return std::nullopt;
        scanCode -= kXkbOffset;
    }
    for (const auto& [code, usage] : kSetOne)
        if (code == scanCode)
            return usage;
    return std::nullopt;
}

} // namespace kiv
