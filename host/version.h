#pragma once

// The product's names and version, shared by the Linux host (its application and organisation
// names, which also name the per-user folders), the Windows host and its resource script. The
// resource compiler reads this file with the C preprocessor alone, hence the macros; C++ code uses
// the constants below them.

#define KIV_COMPANY_NAME "KIV"
#define KIV_PRODUCT_NAME "kiv-editor"
#define KIV_INTERNAL_NAME "kiv-editor"
#define KIV_ORIGINAL_FILENAME "kiv-editor.exe"
#define KIV_FILE_DESCRIPTION "kiv-editor - vocal part editor for KIV"
#define KIV_VERSION_TEXT "1.0.0+3"
#define KIV_VERSION_MAJOR 1
#define KIV_VERSION_MINOR 0
#define KIV_VERSION_PATCH 0
#define KIV_VERSION_BUILD 3
// The version block's one language: US English (0x0409) with the Windows Latin-1 code page 1252
// (0x04E4); its string table is named after both.
#define KIV_VERSION_LANGUAGE 0x0409
#define KIV_VERSION_CODEPAGE 0x04E4
#define KIV_VERSION_STRING_TABLE "040904E4"

#ifndef RC_INVOKED

#include <array>
#include <cstdint>
#include <string_view>

namespace kiv::version {

inline constexpr std::string_view companyName = KIV_COMPANY_NAME;
inline constexpr std::string_view productName = KIV_PRODUCT_NAME;
inline constexpr std::string_view internalName = KIV_INTERNAL_NAME;
inline constexpr std::string_view originalFilename = KIV_ORIGINAL_FILENAME;
inline constexpr std::string_view fileDescription = KIV_FILE_DESCRIPTION;
inline constexpr std::string_view text = KIV_VERSION_TEXT;
// The file and product version as the version block holds it: 1.0.0.3.
inline constexpr std::array<std::uint16_t, 4> numbers{KIV_VERSION_MAJOR, KIV_VERSION_MINOR, KIV_VERSION_PATCH,
                                                      KIV_VERSION_BUILD};
inline constexpr std::uint16_t language = KIV_VERSION_LANGUAGE;
inline constexpr std::uint16_t codePage = KIV_VERSION_CODEPAGE;
inline constexpr std::string_view stringTable = KIV_VERSION_STRING_TABLE;

} // namespace kiv::version

#endif
