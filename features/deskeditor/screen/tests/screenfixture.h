#pragma once

#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "fakeplayback.h"
#include "features/deskeditor/screen/deskenvironment.h"
#include "testsupport/fakefiledialogs.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kiv::testing {

// Types `text` into the focused `target` key by key, Cyrillic included (QTest::keyClicks
// knows only Latin-1 letters): each character is the key of its upper-case letter with the
// character as its text.
inline void typeText(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        const int key = c == QLatin1Char(' ') ? int(Qt::Key_Space) : int(c.toUpper().unicode());
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
}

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
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QString snackText() const { return shell.snackBars().text(); }

    Shell& shell = *new Shell;
    FakeFileDialogs dialogs;
    DeskEnvironment environment;
    std::vector<std::shared_ptr<FakePlayback>> engines;
    int endings = 0;
};

} // namespace kiv::testing
