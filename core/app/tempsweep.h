#pragma once

#include <QDateTime>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kiv {

class KnownFolders;

// Removes the temporary files that a process left behind when it ended at the wrong moment: once
// per start, files of the known prefixes that were last modified 10 minutes or more ago.
namespace TempSweep {

// The bytes freed. Never fails: every error is swallowed. The folders are found on the calling
// thread; the file work runs on a pool thread and touches nothing of the event loop.
QCoro::Task<qint64> run(const KnownFolders& folders);

// The sweep itself, on the given folders, against `now`. `cacheFolder` is the per-user cache
// folder, whose "backing_cache" holds unfinished ".part.wav" decodes.
qint64 sweep(const QString& tempFolder, const QString& cacheFolder, const QDateTime& now);

// Whether a file of this name in the temporary folder is one of ours that the sweep may delete.
bool isSweptTempName(const QString& fileName);

} // namespace TempSweep

} // namespace kiv
