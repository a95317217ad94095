#include "host/hostmain.h"

#include "core/ui/mainwindow.h"

#include <QCoreApplication>
#include <QStandardPaths>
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

} // namespace
} // namespace kiv

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and caches of the test go to the toolkit's test folders, never the user's.
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
