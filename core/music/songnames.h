#pragma once

#include <QString>

// Names of files that a song brings along (its package, its tracks in the package), made safe
// for every file system the phone and the desktop use. Pure functions, any thread.
namespace kiv::SongImport {

// `text` with the characters that Windows refuses in names (< > : " / \ | ? * and controls)
// replaced by "_", white space runs folded to one space, cut to 80 UTF-16 code units keeping a
// short extension, and without leading or trailing dots and spaces; "Песня" when nothing is left.
QString safeName(const QString& text);

} // namespace kiv::SongImport
