/*
 * Tests the modal progress dialog that `deskShowExportProgress` and `deskRunWithProgress` put over
 * the home page while a scripted desk job runs. The fixture places a `Shell` in a `MainWindow` and
 * gives the home page an `ExitHook`, so closing the window asks `deskExportHoldsExit`. The manual
 * clock counts as busy while the job's worker runs. Each test assigns `job` before calling `show`
 * or `deskRunWithProgress`. It then drives the job's progress, commit, cancel or end, and checks
 * the dialog's texts, its buttons, and how many dialogs are open.
 */
#include "core/ui/dialogs.h"
#include "core/ui/exithooks.h"
#include "core/ui/mainwindow.h"
#include "core/ui/navigator.h"
#include "core/ui/shell.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/jobs/deskprogressdialog.h"
#include "jobtesting.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

namespace kiv {
namespace {

using testing::ScriptJob;

// Answers cancel while an export holds the exit, so a window close during a job is refused. The
// first test relies on this when the window stays visible after `close`.
QCoro::Task<ExitAnswer> holdOrExit() {
    co_return deskExportHoldsExit() ? ExitAnswer::cancel : ExitAnswer::exit;
}

class ProgressDialogTest : public ::testing::Test {
protected:
    ProgressDialogTest() {
        shell = new Shell;
        rootTheme().applyTo(shell);
        page = new QWidget;
        shell->navigator().setHome(page);
        new ExitHook(page, [] { return holdOrExit(); });
        window.resize(900, 600);
        window.setRootView(shell);
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // `job` is null until a test assigns it, hence the null check. While the worker runs, the
        // clock is told background work is still going on.
        clock->backgroundBusy = [this] { return job && job->workerRunning(); };
    }

    // Posted events are delivered first, and then deferred deletes run. This way widgets scheduled
    // with `deleteLater` go away while `shell` and `window` still exist.
    ~ProgressDialogTest() override {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Shows the dialog for `job` until `ended` completes.
    std::shared_ptr<testing::Settled<bool>> show(const std::shared_ptr<DeskProgressJob>& shown) {
        // The dialog's task is held in a `Settled` holder. Events are then drained so the dialog
        // is open before the caller asserts anything.
        auto settled = testing::settle(deskShowExportProgress(page, shown, ended, "Сохранение «Минус»"));
        testing::settleEvents(*clock);
        return settled;
    }

    QString stepText() const { return shell->findChild<QLabel*>("step")->text(); }
    QLabel* hint() const { return shell->findChild<QLabel*>("hint"); }
    // The button has no object name, so it is found by its caption. When there is no such button
    // this returns null, which the first test asserts against.
    ThemedButton* cancelButton() const {
        for (ThemedButton* button : shell->findChildren<ThemedButton*>())
            if (button->text() == "Отмена")
                return button;
        return nullptr;
    }

    MainWindow window;
    Shell* shell;
    QWidget* page;
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    // Shared with the dialog. A test completes it to end the wait that `show` started.
    std::shared_ptr<detail::Completion<bool>> ended = std::make_shared<detail::Completion<bool>>();
    QTemporaryDir folder;
    std::shared_ptr<ScriptJob> job;
};

TEST_F(ProgressDialogTest, showsTheStepWithItsPercentAndARefusedCloseNamesCancel) {
    job = std::make_shared<ScriptJob>(clock, "done", folder.path());
    // A fraction of 0.429 is shown as "42 %", so the percent is cut, not rounded to 43. The bar
    // reads 429, which means it counts in thousandths.
    job->setProgress({"Обработка", 0.429, true});
    const auto settled = show(job);
    EXPECT_EQ(shell->dialogs().openCount(), 1);
    EXPECT_EQ(stepText(), "Обработка: 42 %");
    EXPECT_EQ(shell->findChild<QProgressBar*>()->value(), 429);
    ASSERT_NE(cancelButton(), nullptr);
    EXPECT_TRUE(cancelButton()->isEnabled());
    EXPECT_FALSE(hint()->isVisible());
    EXPECT_EQ(shell->findChild<QLabel*>("step")->parentWidget()->width(), 360);

    // The close runs the exit hook. While the export holds the exit, the window stays up, the job
    // records that exit was asked, and the hint appears.
    window.close();
    testing::settleEvents(*clock);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(job->exitAsked());
    EXPECT_TRUE(hint()->isVisible());
    EXPECT_EQ(hint()->text(),
              "Закрыть окно можно, когда сохранение закончится, или прерви его кнопкой «Отмена».");
    // The screenshot goes to the test output folder so the look can be checked by eye.
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(window.grab().save(KIV_TEST_OUTPUT_DIR "/deskjobs-progress.png"));

    // Neither Esc nor a click outside closes it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shell, Qt::Key_Escape);
    QTest::mouseClick(shell, Qt::LeftButton, {}, QPoint(5, 5));
    testing::settleEvents(*clock);
    EXPECT_EQ(shell->dialogs().openCount(), 1);

    // With no fraction, the percent suffix is dropped and the bar's maximum becomes 0, which is
    // Qt's busy indicator.
    job->setProgress({"Сжатие в m4a…", std::nullopt, true});
    EXPECT_EQ(stepText(), "Сжатие в m4a…");
    EXPECT_EQ(shell->findChild<QProgressBar*>()->maximum(), 0);

    // Completing `ended` resolves the dialog's task with true, closes it, and releases the exit
    // hold.
    ended->complete(true);
    testing::runUntil(*clock, [&] { return settled->done; });
    EXPECT_TRUE(*settled->value);
    EXPECT_EQ(shell->dialogs().openCount(), 0);
    EXPECT_FALSE(deskExportHoldsExit());
}

TEST_F(ProgressDialogTest, afterTheCommitCancelIsDisabledAndTheHintSaysTheFileIsBeingWritten) {
    job = std::make_shared<ScriptJob>(clock, "done", folder.path());
    const auto settled = show(job);
    EXPECT_TRUE(deskExportHoldsExit());
    // After the commit the job cannot be stopped. The cancel button is disabled, the hint changes,
    // and `cancel()` itself returns false.
    job->commit("Запись файла…");
    EXPECT_EQ(stepText(), "Запись файла…");
    EXPECT_FALSE(cancelButton()->isEnabled());
    EXPECT_EQ(hint()->text(),
              "Файл уже записывается на место: закрыть окно можно, как только запись закончится.");
    EXPECT_FALSE(job->cancel());
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(window.grab().save(KIV_TEST_OUTPUT_DIR "/deskjobs-committed.png"));
    ended->complete(true);
    testing::runUntil(*clock, [&] { return settled->done; });
}

TEST_F(ProgressDialogTest, cancelClosesTheDialogAtOnceWhileTheWorkerWindsDown) {
    // In "honest" mode the worker reports in real time, so the wait below uses `QTest::qWaitFor`
    // rather than the manual clock.
    job = std::make_shared<ScriptJob>(clock, "honest", folder.path());
    const auto outcome =
        testing::settle(deskRunWithProgress(page, job, job->run(), QStringLiteral("Сохранение «Минус»")));
    // The worker is under way once its second report (200 ms in, real time) has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return job->progress().fraction.value_or(0) > 0; }, 60'000));
    ASSERT_EQ(shell->dialogs().openCount(), 1);
    QTest::mouseClick(cancelButton(), Qt::LeftButton);
    // The dialog closes in the click itself, before the worker has ended.
    EXPECT_EQ(shell->dialogs().openCount(), 0);
    testing::runUntil(*clock, [&] { return outcome->done; });
    EXPECT_FALSE(deskExportHoldsExit());
    ASSERT_TRUE(outcome->value);
    EXPECT_FALSE(outcome->value->has_value()); // the user pressed "Отмена"
    // The worker may still be winding down, so the test waits for it to exit and for the job's
    // files to be removed.
    testing::runUntil(*clock,
                      [&] { return !job->workerRunning() && testing::jobFiles(folder.path()).isEmpty(); });
    EXPECT_TRUE(testing::jobFiles(folder.path()).isEmpty());
}

TEST_F(ProgressDialogTest, theOutcomeClosesTheDialogWithTheRunsValueOrError) {
    // In both modes the run produces a value, not an error. A crashing script still yields a JSON
    // answer whose first element is "err". `job` is replaced on each pass.
    for (const char* mode : {"done", "crash"}) {
        SCOPED_TRACE(mode);
        job = std::make_shared<ScriptJob>(clock, mode, folder.path());
        const auto outcome =
            testing::settle(deskRunWithProgress(page, job, job->run(), QStringLiteral("Отправить")));
        testing::runUntil(*clock, [&] { return outcome->done; });
        ASSERT_TRUE(outcome->value && outcome->value->has_value());
        const DeskJobOutcome<Json>& ended = **outcome->value;
        EXPECT_FALSE(ended.error);
        ASSERT_TRUE(ended.value);
        EXPECT_EQ((*ended.value)[0], std::string(mode) == "done" ? "done" : "err");
        EXPECT_EQ(shell->dialogs().openCount(), 0);
    }
}

} // namespace
} // namespace kiv
