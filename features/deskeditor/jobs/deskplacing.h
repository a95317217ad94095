#pragma once

#include "core/base/clocksource.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

// Putting a job's finished file where the user asked for it, and the path and error texts that
// the export and send flows share. UI thread only.
namespace kiv {

// Moves `temporary` onto `target` and answers where the file ended up: `target` itself (an
// existing file there is replaced), else the first free numbered name beside it when a file at
// `target` cannot be replaced (held open elsewhere, or protected from writing by the user), and
// across file systems through a copy beside the target (copyFileReplacing, whose leftovers the
// next write in that folder removes). The file is flushed to disk before it replaces anything,
// and its folder after the rename, which cannot fail the placing once the file is in place; all
// of it runs off the event loop. Throws DeskExportFailure ("Не удалось записать файл «<target>»:
// нет места на диске") when nothing could be placed; a partial copy is then removed, while
// `temporary` is left for its job to delete.
QCoro::Task<QString> deskPlaceFile(std::shared_ptr<ClockSource> clock, QString temporary, QString target);

// `path` when nothing (file, folder, link, even a dangling one) is there; else the first free
// "<stem> (N)<extension>" for N = 2, 3, ...: song.m4a -> song (2).m4a, song.m4a.part ->
// song.m4a (2).part.
QString deskFreeName(const QString& path);

// Whether two paths name one file: asked of the file system when both exist, else compared by
// deskNormPath.
bool deskSameFile(const QString& a, const QString& b);

// A path in one spelling for comparing: absolute, "\" separators, "." and ".." resolved without
// climbing above the drive or above a network path's server and share, lower case.
// "C:\A\..\..\b.wav" -> "c:\b.wav".
QString deskNormPath(const QString& path);

// What the user reads when a track cannot be decoded: formats that Windows cannot decode are
// named ("Формат .opus Windows не декодирует. ..."), anything else reads "Не удалось прочитать
// дорожку: " and the decoding service's message (or the error's text). With `trackName`, the
// text names the track too ("Не удалось прочитать дорожку «Вокал»: ..."), for a message that
// does not say otherwise which track it is about.
QString deskDecodeError(const QString& path, const std::exception_ptr& error, const QString& trackName = {});

} // namespace kiv
