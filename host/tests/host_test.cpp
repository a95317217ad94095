#include "core/settings/appsettings.h"
#include "core/ui/mainwindow.h"
#include "host/hostmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace kiv {
namespace {

int runWith(const HostOptions& options) {
    static char name[] = "kiv-editor";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    return runHost(argc, argv, options);
}

TEST(Host, showsOneWindowWithItsFrameAndEndsWithZeroWhenItCloses) {
    QRect frame;
    QString title, organisation, application;
    bool shown = false;
    HostOptions options;
    options.onShown = [&](MainWindow& window) {
        shown = true;
        frame = window.frameGeometry();
        title = window.windowTitle();
        organisation = QCoreApplication::organizationName();
        application = QCoreApplication::applicationName();
        QTimer::singleShot(0, &window, &QWidget::close);
    };
    EXPECT_EQ(runWith(options), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, "kiv-editor");
    // The names of the per-user folders, shared with the Windows host's version block.
    EXPECT_EQ(organisation, "KIV");
    EXPECT_EQ(application, "kiv-editor");
    EXPECT_EQ(frame, QRect(10, 10, 1280, 720));
}

TEST(Host, endsWithOneAndShowsNoWindowWhenThePlayerLibraryIsMissing) {
    bool shown = false;
    HostOptions options;
    options.mpvLibrary = "libmpv-not-here.so.2";
    options.onShown = [&](MainWindow&) { shown = true; };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(runWith(options), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Не удалось загрузить библиотеку проигрывателя libmpv."), std::string::npos) << out;
    EXPECT_NE(out.find("libmpv-not-here.so.2"), std::string::npos);
    EXPECT_FALSE(shown);
}

TEST(Host, startsWithDefaultsAndKeepsTheOldBytesWhenTheSettingsFileIsDamaged) {
    // A home of its own, so that the other host tests, run beside this one, never read this file.
    QTemporaryDir home;
    struct HomeBack {
        QByteArray real = qgetenv("HOME");
        ~HomeBack() { qputenv("HOME", real); }
    } homeBack;
    qputenv("HOME", QFile::encodeName(home.path()));
    QCoreApplication::setOrganizationName("KIV");
    QCoreApplication::setApplicationName("kiv-editor");
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath("settings.json");
    // Cut off in the middle of a history, as a write interrupted by a power cut would leave it.
    const QByteArray truncated =
        R"({"migratedSongIdsV2":true,"replayLimit":500,"hist:Песня":"[{\"o\":80,\"r\":75,\"t\":17)";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(truncated);
    }

    int replayLimit = 0;
    qsizetype histories = -1;
    HostOptions options;
    options.onShown = [&](MainWindow& window) {
        replayLimit = AppSettings::instance().replayLimit();
        histories = AppSettings::instance().allRecordsById().size();
        QTimer::singleShot(0, &window, &QWidget::close);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runWith(options), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(replayLimit, 200);
    EXPECT_EQ(histories, 0);
    QFile aside(path + ".damaged-1");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), truncated);
    EXPECT_NE(err.find(QDir::toNativeSeparators(aside.fileName()).toStdString()), std::string::npos) << err;
    EXPECT_TRUE(folder.startsWith(home.path())) << folder.toStdString();
}

} // namespace
} // namespace kiv

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and caches of the test go to the toolkit's test folders, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
