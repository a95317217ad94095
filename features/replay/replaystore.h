#pragma once

#include "features/replay/replay.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>

namespace kiv {

class AppSettings;
class KnownFolders;

// The folder of stored replays, "replays" in the user's documents folder: per replay a JSON file
// and the voice WAV with one stem, the song id made safe for a file name, "__" and the run's time
// in milliseconds. It keeps at most `AppSettings::replayLimit` replays and 400 MiB, dropping the
// oldest, and touches no file of another name (nor a "replays" that is a symbolic link). Every
// operation swallows its failures; the file work runs on the global thread pool, one operation
// at a time. Call from the UI thread; the folders and settings must outlive the store, not its
// tasks.
class ReplayStore {
public:
    ReplayStore(const KnownFolders& folders, const AppSettings& settings);

    // Copies the voice WAV beside the replay's JSON, writes the JSON, then enforces the limits.
    QCoro::Task<void> save(Replay replay, QString voiceWavPath) const;

    // Corrections of a stored replay; nothing happens when it is not there.
    QCoro::Task<void> setNoteOffset(QString songId, std::int64_t timeMs, double offsetSec) const;
    // Keeps the latency it was recorded with as "vauto" when the file has none yet.
    QCoro::Task<void> setVoiceLatency(QString songId, std::int64_t timeMs, double latencySec) const;

private:
    // The store's folder, or empty when the documents folder is unknown.
    QString folder() const;
    // Applies `change` to the stored JSON of one replay, on the thread pool.
    QCoro::Task<void> correct(QString songId, std::int64_t timeMs, std::function<void(Json&)> change) const;

    const KnownFolders& m_folders;
    const AppSettings& m_settings;
};

} // namespace kiv
