#pragma once

#include "core/base/knownfolders.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kiv {

// The decodes of backing tracks, kept in the user's cache folder under "backing_cache": one WAV
// per source file, named after a key of the file's path, size and modification time, so that a
// changed file is decoded again. A decode is written under a name of its own ending ".part.wav"
// (the start-up sweep removes the ones left behind) and renamed onto "<key>.wav" in one step
// when it is complete. The folder is kept under 600 MiB, oldest files first.
//
// Plain file work on the calling thread (the UI thread); nothing here is cached in memory, so
// several engines, and several processes, share the folder.
class BackingCache {
public:
    BackingCache() = delete;

    // What the whole folder may hold: 600 MiB.
    static constexpr std::int64_t kLimitBytes = 629'145'600;
    // A cached file of this size or less holds no sound (a bare WAV header): it counts as missing.
    static constexpr std::int64_t kHeaderBytes = 44;

    // The folder, created with its parents when missing. Throws UserError when it cannot be made.
    static QString dir(const KnownFolders& folders);

    // The key of a file: `stableKey` of its path as given, its size in bytes and its
    // modification time in whole milliseconds since the epoch (rounded down), joined by "|".
    // Throws UserError when the path is not a readable regular file.
    static QString key(const QString& path);

    // 64-bit FNV-1a of the UTF-8 bytes, as 16 lower-case hexadecimal digits.
    static QString stableKey(const QString& text);

    // The cached decode of `path` when it holds more than a WAV header; none otherwise, also
    // when the path or the folder cannot be read.
    static std::optional<QString> lookup(const KnownFolders& folders, const QString& path);

    // A new empty file in the folder for one decode of `path`: the key, a stamp of its own, then
    // ".part.wav", so that decodes of the same file running at once never share a file. Throws
    // UserError when it cannot be made.
    static QString tempTarget(const KnownFolders& folders, const QString& path);

    // Flushes a complete decode from `tempTarget` to disk and renames it onto its key's ".wav"
    // (replacing an older one in one step), then trims the folder. Answers the cached file.
    // Throws UserError, and deletes the part file, when the flush or the rename fails; throws
    // UserError when the trim took the file itself (a single decode larger than the whole limit).
    static QString commit(const KnownFolders& folders, const QString& partPath);

    // Deletes the oldest files (by modification time) while the folder holds more than the
    // limit; a file that cannot be deleted still counts as freed. Never fails.
    static void trim(const KnownFolders& folders);

    // The ".wav" that a part file of `tempTarget` becomes.
    static QString finalPathOf(const QString& partPath);
};

} // namespace kiv
