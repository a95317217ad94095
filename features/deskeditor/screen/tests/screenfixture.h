#pragma once

#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "features/deskeditor/screen/deskenvironment.h"
#include "fakefiledialogs.h"
#include "fakeplayback.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kiv::testing {

// A shown, active shell of the window's size in the root theme, and an environment whose engines
// are fakes that the test can reach (the newest is `engines.back()`).
class ScreenTest : public ::testing::Test {
protected:
    ScreenTest() {
        rootTheme().applyTo(&shell);
        shell.setWindowTitle("kiv-editor");
        shell.resize(1280, 720);
        environment.fileDialogs = &dialogs;
        environment.makePlayback = [this] {
            auto engine = std::make_shared<FakePlayback>();
            engines.push_back(engine);
            return engine;
        };
        environment.endApplication = [this] { ++endings; };
    }

    ~ScreenTest() override {
        delete &shell;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void showShell(QWidget* home) {
        shell.navigator().setHome(home);
        shell.show();
        shell.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&shell));
    }

    // Lets queued flows and layouts settle.
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    QString snackText() const { return shell.snackBars().text(); }

    Shell& shell = *new Shell;
    FakeFileDialogs dialogs;
    DeskEnvironment environment;
    std::vector<std::shared_ptr<FakePlayback>> engines;
    int endings = 0;
};

} // namespace kiv::testing
