#include "platform/launcher/desktoplauncher.h"
#include "testsupport/wait.h"

#include <QDBusConnection>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kiv {
namespace {

// A desktop with no file manager (no session bus, no launcher program, as on a bare machine):
// the launcher says so, so that the caller can tell the user where the file is instead.
TEST(DesktopLauncher, answersFalseWhereNoFileManagerCanBeStarted) {
    if (QDBusConnection::sessionBus().isConnected() || !QStandardPaths::findExecutable("xdg-open").isEmpty())
        GTEST_SKIP() << "this desktop has a file manager to start";
    QTemporaryDir folder;
    DesktopLauncher launcher;
    EXPECT_FALSE(testing::waitFor(launcher.showInFolder(folder.filePath("song.kiv"))));
}

} // namespace
} // namespace kiv
