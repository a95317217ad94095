#pragma once

#include <QString>
#include <QStringView>

// The characters refused in the names of the files this system writes: one set, the one Windows
// refuses, since a song's files travel between the desktop and the phone on every file system.
// Each place that refuses more or less says why where it does. Pure functions, any thread.
namespace kiv {

// The printable characters that Windows refuses in a file name.
inline constexpr QStringView kRefusedInFileNames = u"<>:\"/\\|?*";

// Whether `c` is one of those or a control character U+0000 to U+001F. DEL (U+007F) is not
// refused: Windows accepts it.
inline bool isRefusedInFileName(QChar c) {
    return c.unicode() < 0x20 || kRefusedInFileNames.contains(c);
}

// `name` with every refused character replaced by "_".
inline QString replaceRefusedInFileName(QString name) {
    for (QChar& c : name)
        if (isRefusedInFileName(c))
            c = u'_';
    return name;
}

} // namespace kiv
