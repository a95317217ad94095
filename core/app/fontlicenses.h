#pragma once

#include "core/ui/licenses.h"

namespace kiv {

// The licences of the two fonts, "Manrope" then "Unbounded", each with the text of its asset
// "assets/fonts/OFL-<font>.txt". Each entry is yielded once its text is loaded; a text that cannot
// be loaded ends the stream there (it fails only the about dialog's list).
QCoro::Generator<LicenseEntry> fontLicenses();

} // namespace kiv
