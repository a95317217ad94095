/*
 * Converts UTF-16 text to UTF-8. convert checks surrogates and passes each code point to
 * appendUtf8, and both public overloads share that template, differing only in unit type.
 */
#include "host/textconversion.h"

#include <algorithm>
#include <cstdint>

namespace kiv {

namespace {

// Picks one to four bytes by range. U+0436 is below 0x800, so it becomes 0xC0|0x10 = 0xD0, then
// 0x80|0x36 = 0xB6.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

template <typename Unit> std::string convert(std::basic_string_view<Unit> text) {
    // Units past kMaxConvertedUnits are dropped before checking, so a pair split by the cut fails.
    const std::size_t length = std::min(text.size(), kMaxConvertedUnits);
    std::string out;
    // No single unit yields more than three bytes, and a pair of two units yields four.
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        // This can happen only with a wider wchar_t, since no UTF-16 unit exceeds 0xFFFF.
        if (unit > 0xFFFF)
            return {};
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return {};
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= length)
                return {};
            const auto low = static_cast<std::uint32_t>(text[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF)
                return {};
            // Combines the two halves. D800 with DC00 gives 0x10000.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
            continue;
        }
        appendUtf8(out, unit);
    }
    return out;
}

} // namespace

std::string toUtf8(std::u16string_view text) {
    return convert(text);
}

std::string toUtf8(std::wstring_view text) {
    return convert(text);
}

} // namespace kiv
