/*
 * Scaffolding for the desk editor's job flow tests: `RecordingLauncher` notes each path it is
 * asked to show and answers `hasFileManager`, and `FlowTest` shows a shell with one home page and
 * fills `services` with scripted dialogs, fake folders, that launcher, a manual clock and the real
 * worker program. A test hands `page` and `services` to a flow, then drives it with `settle` and
 * `press` and reads the top modal through the helpers.
 */
#pragma once

#include "core/ui/bodytext.h"
#include "core/ui/dialogs.h"
#include "core/ui/launcher.h"
#include "core/ui/modallayer.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/jobs/deskjobservices.h"
#include "jobtesting.h"
#include "modaltesting.h"
#include "testsupport/fakefiledialogs.h"
#include "testsupport/fakefolders.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

namespace kiv::testing {

class RecordingLauncher : public Launcher {
public:
    QCoro::Task<bool> showInFolder(QString path) override {
        shown << path;
        co_return hasFileManager;
    }
    QStringList shown;
    bool hasFileManager = true;
};

// A shown shell with one page as the flows' context, scripted file dialogs, a recording
// launcher, test folders and test time; the real kiv-worker does the work.
class FlowTest : public ::testing::Test {
protected:
    FlowTest() {
        rootTheme().applyTo(&shell);
        page = new QWidget;
        shell.navigator().setHome(page);
        shell.resize(1000, 700);
        shell.show();
        // A failed exposure is recorded but the test goes on, and later clicks may then miss.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&shell));
        services.fileDialogs = &dialogs;
        services.folders = &folders;
        services.launcher = &launcher;
        services.clock = clock;
        services.workerProgram = QStringLiteral(KIV_WORKER);
        // Time stands still while a worker runs or the service decodes.
        clock->backgroundBusy = [this] { return workerRunning(); };
    }

    // Posted events and deferred deletes are flushed here, before the members are destroyed, so
    // widgets a flow passed to deleteLater go while the shell still exists.
    ~FlowTest() override {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Whether this test process has a child process (the flows' workers), reaped or not.
    static bool workerRunning() {
        // A child is listed under the thread that started it, so every thread's children file is
        // read; this relies on Linux's /proc.
        for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children("/proc/self/task/" + task + "/children");
            if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
                return true;
        }
        return false;
    }

    void settle() { settleEvents(*clock); }

    ModalLayer* topModal() const { return topModalOf(shell); }
    QString topTitle() const { return topTitleOf(shell); }
    QString topBody() const { return topBodyOf(shell); }
    ThemedButton* topButton(const QString& label) const { return topButtonOf(shell, label); }
    // The failed assertion returns before any click; after the click, settling lets the flow react
    // before the next check.
    void press(const QString& label) {
        ThemedButton* button = topButton(label);
        ASSERT_NE(button, nullptr) << label.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    QString snackText() const { return shell.snackBars().text(); }

    Shell shell;
    QWidget* page;
    FakeFileDialogs dialogs;
    FakeKnownFolders folders;
    RecordingLauncher launcher;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DeskJobServices services;
};

} // namespace kiv::testing
