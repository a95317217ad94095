#pragma once

#include "core/ui/licenses.h"

namespace kiv {

// The licences of the libraries the program ships: Qt, libmpv, FFmpeg, zlib, QCoro, JSON for
// Modern C++ and OpenSSL. Each library's copyright file from the Debian package it is built
// from, then the full texts of the licences those files refer to, each text under every library
// it covers. The texts are copied into the resources at build time ("licenses/"); a text that
// cannot be read ends the stream there.
QCoro::Generator<LicenseEntry> libraryLicenses();

} // namespace kiv
