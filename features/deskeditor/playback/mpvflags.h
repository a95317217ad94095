#pragma once

#include <QString>

// The values of the players' yes/no properties, as mpv writes and reads them.
namespace kiv::mpvflags {

inline const QString kYes = QStringLiteral("yes");
inline const QString kNo = QStringLiteral("no");

} // namespace kiv::mpvflags
