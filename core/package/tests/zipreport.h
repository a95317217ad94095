#pragma once

#include "core/base/json.h"

#include <QString>

// Outside judges of the ZIP files the tests write: Debian's unzip and Python's zipfile.
namespace kiv::testing {

// True when `unzip -tq` finds every entry sound.
bool unzipTestPasses(const QString& zipPath);

// What fixtures/zipreport.py prints of the file: "comment", "testzip" and one object per entry
// ("name", "method", "mode", "isDir", "flags", "dateTime", "size", "sha256", "localHeaderMatches",
// "followsPrevious", "deflatedAsZlibLevel6" (for a deflated entry: its bytes are zlib's raw
// deflate of its content at level 6, memLevel 8; null for a stored one), "content" in base64 for
// entries up to 64 KiB). Null when Python fails to read the file.
Json zipReport(const QString& zipPath);

// The bytes of one entry's "content" in a report.
QByteArray reportedContent(const Json& entry);

} // namespace kiv::testing
