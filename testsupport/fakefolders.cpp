/*
 * Makes the five known-folder subfolders inside the test's temporary root.
 */
#include "fakefolders.h"

#include <QDir>

namespace kiv::testing {

FakeKnownFolders::FakeKnownFolders() {
    for (const char* name : {"temp", "cache", "data", "documents", "downloads"})
        QDir(m_root.path()).mkpath(name);
}

} // namespace kiv::testing
