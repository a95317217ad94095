#pragma once

#include <QString>

#include <cstdint>

// Temporary files keep fixed prefixes followed by a time stamp, so that the start-up sweep can
// recognise the leftovers of a process that ended at the wrong moment.
namespace kiv::tempfiles {

// Creates a new empty file `folder/prefix + stamp + suffix` exclusively (it never opens a file
// that exists, nor follows a link planted under that name) and returns its path. Two creations in
// the same time unit get "_2", "_3", ... after the stamp, which keeps the prefix and the
// extension that the sweep looks at. Throws UserError when the file cannot be created.
QString createExclusive(const QString& folder, const QString& prefix, std::int64_t stamp,
                        const QString& suffix);

// The current time in milliseconds and microseconds since the epoch, for stamps.
std::int64_t nowMs();
std::int64_t nowUs();

} // namespace kiv::tempfiles
