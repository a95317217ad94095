#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The longest argument that is converted, in UTF-16 units: the longest command line Windows
// accepts. Units beyond it are dropped before the conversion.
inline constexpr std::size_t kMaxConvertedUnits = 32767;

// UTF-16 to UTF-8. Only the first kMaxConvertedUnits units count; an unpaired surrogate (also one
// that the cut leaves unpaired) makes the whole conversion fail, and a failed conversion or an
// empty input gives "". The wide-character form reads each unit as UTF-16, as on Windows; a unit
// above 0xFFFF (possible only where wchar_t is wider) is invalid.
std::string toUtf8(std::u16string_view text);
std::string toUtf8(std::wstring_view text);

// The arguments of a split command line without the first one, the program's name, each in UTF-8.
template <typename Unit>
std::vector<std::string> argumentsWithoutProgramName(int count, const Unit* const* arguments) {
    std::vector<std::string> result;
    for (int i = 1; i < count; ++i)
        result.push_back(toUtf8(std::basic_string_view<Unit>(arguments[i])));
    return result;
}

} // namespace kiv
