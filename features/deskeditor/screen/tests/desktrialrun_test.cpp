// The trial run from the editor on the real practice screen: scripted players on test time and a
// microphone fed from a WAV file.
#include "core/ui/modallayer.h"
#include "core/ui/theme.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/desktrialrun.h"
#include "features/song/practicecontroller.h"
#include "features/song/screen/configsheet.h"
#include "features/song/screen/resultsheet.h"
#include "features/song/screen/songscreenparts.h"
#include "features/song/tests/practicerig.h"
#include "rollfixture.h"

#include <QDir>

namespace kiv {
namespace {

using testing::note;

class DeskTrialRunTest : public testing::RollTest {
protected:
    // Fills the practice services the trial's screen runs on: test time, the fake folders, the
    // player factory, the settings and a recorder fed from the WAV file. They are assigned to the
    // editor's environment only after every field is set, and the environment both builds the
    // trial from the project and opens it with these same services.
    DeskTrialRunTest() {
        testing::practiceOnTestTime(clock, folders);
        // The microphone's WAV is written under the fake folders' root, so each test gets its own
        // file.
        micPath = testing::writeWav(QDir(folders.root()).filePath("mic.wav"), testing::silencePcm(1));
        practice.players = &players;
        practice.folders = &folders;
        // Each recorder made reads micPath on the test clock; the lambda captures this, so the
        // fixture must outlive every screen that records.
        practice.makeRecorder = [this] { return std::make_shared<testing::FileMicRecorder>(clock, micPath); };
        practice.clock = clock;
        practice.settings = &settings;
        environment.practice = practice;
        environment.prepareTrial = &DeskTrial::fromProject;
        environment.openTrial = [this](QWidget* context, DeskTrial trial) {
            return openDeskTrial(context, std::move(trial), practice);
        };
        // The players report what they do every 50 ms, as libmpv does.
        reporter = clock->startTimer(std::chrono::milliseconds(50), TimerMode::repeating, [this] {
            // Only players not yet disposed report; a disposed one is skipped on every tick.
            for (const auto& player : players.made)
                if (!player->disposed())
                    player->fake->report();
        });
    }
    // Stops the reporter before settling, so no tick reaches a player during teardown, then clears
    // the clock's busy state and the static debugNow, which later tests would otherwise share.
    ~DeskTrialRunTest() override {
        reporter.reset();
        testing::settleEvents(*clock);
        clock->backgroundBusy = {};
        PracticeController::debugNow = {};
    }

    // Ctrl+T goes to whichever widget has focus, normally the editor's roll; settling lets the
    // trial's page open before the caller looks at the navigator.
    void ctrlT() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
        testing::settleEvents(*clock);
    }
    // The navigator inside the trial's outer page.
    Navigator* trialNavigator() const {
        // The shell's top page is the trial's outer page, and its first child Navigator holds the
        // practice screen; this answers null when the shell has no page.
        QWidget* outer = shell.navigator().top();
        return outer ? outer->findChild<Navigator*>() : nullptr;
    }
    SongScreen* practiceScreen() const {
        Navigator* inner = trialNavigator();
        // Answers null until the inner navigator's top page is a SongScreen.
        return inner ? qobject_cast<SongScreen*>(inner->top()) : nullptr;
    }
    void readyRun() {
        // Runs test time until a practice screen exists and its engine reaches ready; the screen
        // is looked up again on each check because it can appear or be replaced while time runs.
        testing::runUntil(*clock, [this] {
            return practiceScreen() && practiceScreen()->engine().phase() == PracticePhase::ready;
        });
    }

    testing::FakeKnownFolders folders;
    AppSettings settings;
    testing::RigPlayerFactory players{clock};
    QString micPath;
    SongScreenServices practice;
    std::unique_ptr<ClockTimer> reporter;
};

TEST_F(DeskTrialRunTest, opensThePracticeScreenInItsThemeAndClosesBackInOneStep) {
    auto project = std::make_shared<DeskProject>();
    project->artist = QStringLiteral("Группа");
    project->title = QStringLiteral("Звезда");
    project->notes = {note(60, 0, 480, QStringLiteral("ля")), note(62, 480, 480, QStringLiteral("ля"))};
    DeskEditorScreen* editor = open(project);
    // Ctrl+T must add exactly one page to the shell, the outer page, whatever it stacks inside.
    const int depth = shell.navigator().depth();
    ctrlT();
    ASSERT_EQ(shell.navigator().depth(), depth + 1);
    SongScreen* practice = practiceScreen();
    ASSERT_NE(practice, nullptr);
    // Under the practice screen, the exit page of one colour.
    QWidget* exit = trialNavigator()->home();
    ASSERT_GT(exit->width(), 0);
    EXPECT_EQ(exit->grab().toImage().pixel(exit->width() / 2, exit->height() / 2), 0xFF0E1116);
    EXPECT_EQ(Theme::of(practice).fontFamily, "Manrope");
    EXPECT_EQ(practice->font().family(), "Manrope");
    EXPECT_TRUE(practice->fields().trial);
    EXPECT_EQ(practice->fields().difficulty, Difficulty::medium());
    EXPECT_EQ(practice->appBar()->titleText(), "Группа — Звезда");
    EXPECT_EQ(practice->appBar()->subtitleText(), "Пробный заход — в статистику не попадает");
    // Waits for ready, so the saved image shows the practice screen as it is used.
    readyRun();
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/desktrial-open.png"));

    // Its own back control: the editor again, in one step, and the trial's flow ends.
    QAbstractButton* back = nullptr;
    // The back control is found by its tooltip; if several buttons match, the last one wins.
    for (QAbstractButton* button : practice->appBar()->findChildren<QAbstractButton*>())
        if (button->toolTip() == "Назад")
            back = button;
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    testing::settleEvents(*clock);
    EXPECT_EQ(shell.navigator().top(), editor);
    EXPECT_EQ(shell.navigator().depth(), depth);
    // Closing the practice screen also clears trialBusy, so the editor can start another trial.
    EXPECT_FALSE(editor->state().trialBusy);
}

TEST_F(DeskTrialRunTest, appliedSettingsReplaceThePracticeScreenAndKeepTheTrial) {
    DeskEditorScreen* editor = open({note(60, 0, 480), note(64, 960, 480)});
    ctrlT();
    SongScreen* first = practiceScreen();
    ASSERT_NE(first, nullptr);
    readyRun();
    // Keeps the outer page, to check that applying settings swaps only the inner screen.
    QWidget* outer = shell.navigator().top();

    QTest::mouseClick(first->appBar()->settingsButton(), Qt::LeftButton);
    testing::settleEvents(*clock);
    ConfigSheet* sheet = shell.findChild<ConfigSheet*>();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
    testing::settleEvents(*clock);
    // Gives the replacement time to finish on test time before the screens are compared.
    testing::runFor(*clock, 100'000);

    SongScreen* second = practiceScreen();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(shell.navigator().top(), outer); // the trial stays open
    // Depth 1 means the new screen replaced the old one instead of stacking over it.
    EXPECT_EQ(trialNavigator()->depth(), 1);
    EXPECT_TRUE(second->fields().trial);
    EXPECT_TRUE(editor->state().trialBusy);

    // The new screen's close still returns to the editor.
    shell.navigator().top()->findChild<Navigator*>()->pop();
    testing::settleEvents(*clock);
    EXPECT_EQ(shell.navigator().top(), editor);
}

TEST_F(DeskTrialRunTest, theResultSheetsCloseEndsTheTrial) {
    DeskEditorScreen* editor = open({note(60, 0, 480), note(62, 480, 480)});
    ctrlT();
    SongScreen* practice = practiceScreen();
    ASSERT_NE(practice, nullptr);
    readyRun();
    QTest::mouseClick(practice->bottomPanel()->startButton(), Qt::LeftButton);
    // Starting the run plays both notes on test time until the result sheet opens.
    testing::runUntil(*clock, [&] { return shell.findChild<ResultSheet*>() != nullptr; });
    ASSERT_NE(shell.findChild<ResultSheet*>(), nullptr);
    QAbstractButton* close = shell.findChild<ResultSheet*>()->actionButton(ResultAction::toList);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Закрыть");
    QTest::mouseClick(close, Qt::LeftButton);
    // Closing the sheet ends the trial over time, so the clock runs until the editor is on top
    // again.
    testing::runUntil(*clock, [&] { return shell.navigator().top() == editor; });
    EXPECT_FALSE(editor->state().trialBusy);
}

TEST_F(DeskTrialRunTest, anOuterPageThatIsNoLongerOnTopIsRemoved) {
    DeskEditorScreen* editor = open({note(60, 0, 480)});
    ctrlT();
    QWidget* outer = shell.navigator().top();
    ASSERT_NE(practiceScreen(), nullptr);
    Navigator* inner = trialNavigator();
    // Something else comes over the trial before its screen closes.
    auto* over = new QWidget;
    // `over` is pushed while the trial is open, so the outer page is no longer on top when its
    // inner screen pops.
    QCoro::Task<QVariant> pushed = shell.navigator().push(over);
    inner->pop();
    testing::settleEvents(*clock);
    // The outer page is removed from under `over`, so popping `over` goes straight back to the
    // editor.
    EXPECT_FALSE(shell.navigator().isShown(outer));
    EXPECT_EQ(shell.navigator().top(), over);
    shell.navigator().pop();
    testing::settleEvents(*clock);
    EXPECT_EQ(shell.navigator().top(), editor);
    EXPECT_FALSE(editor->state().trialBusy);
}

} // namespace
} // namespace kiv
