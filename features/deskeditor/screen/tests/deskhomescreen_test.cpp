/*
 * Tests the desk editor's home screen inside a test shell: its title, help text and four buttons,
 * the menu items it enables, and where each button or item leads, whether to an editor, a snack
 * message, a dialog or the program's end. Each HomeTest builds a DeskHomeScreen over the fixture's
 * environment and shows it in the shell. Before a press, answers are queued on the fixture's
 * dialogs object, which also records the titles, start folders and extensions it was asked for.
 * The press helper clicks a button by index and lets events settle, and topEditor is null while no
 * editor is on top. A separate HomeWindow test uses a real main window with the program's root
 * view.
 */
#include "core/app/velmoapp.h"
#include "core/settings/appsettings.h"
#include "core/ui/dialogs.h"
#include "core/ui/mainwindow.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/screen/deskactions.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskhomescreen.h"
#include "features/deskeditor/screen/deskmenubar.h"
#include "screenfixture.h"
#include "testsupport/wait.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTranslator>

namespace kiv {
namespace {

// Fixture song folder; the tests below expect opening it to give the title "Звёзды" and the file
// stem "zvezda".
const QString kSongFolder = QStringLiteral(KIV_FIXTURES_DIR "/songfolder");

class HomeTest : public testing::ScreenTest {
protected:
    HomeTest() {
        home = new DeskHomeScreen(environment);
        showShell(home);
    }

    // qobject_cast yields null when the top screen is not an editor, so a null result means no
    // editor was opened.
    DeskEditorScreen* topEditor() const { return qobject_cast<DeskEditorScreen*>(shell.navigator().top()); }

    void press(int button) {
        // The index is converted for the vector; settle runs pending events and coroutine steps so
        // results can be checked right after.
        QTest::mouseClick(home->buttons()[static_cast<std::size_t>(button)], Qt::LeftButton);
        settle();
    }

    // Built in the constructor; tests that need a different environment build their own screen
    // instead.
    DeskHomeScreen* home;
};

TEST_F(HomeTest, showsItsTitleParagraphsAndFourButtons) {
    QStringList texts;
    for (QLabel* label : home->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("KIV · Редактор партий"));
    EXPECT_TRUE(texts.join('\n').contains("Рисуй вокальную партию под mp3-дорожки"));
    EXPECT_TRUE(texts.join('\n').contains("«Добавить» → «Открыть файл .kiv»"));
    const std::vector<ThemedButton*>& buttons = home->buttons();
    ASSERT_EQ(buttons.size(), 4u);
    const char* labels[] = {"Новый проект", "Открыть папку песни", "Открыть проект",
                            "Отправить песню на телефон"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i]->text(), labels[i]);
        // Only the first button, "Новый проект", is filled; the other three are outlined.
        EXPECT_EQ(buttons[i]->look(), i == 0 ? ButtonLook::filled : ButtonLook::outlined);
        EXPECT_FALSE(buttons[i]->icon().isNull());
    }
    EXPECT_TRUE(buttons[3]->isEnabled());

    // The help paragraphs' lines stand 1.5 times their 15 px apart: one more line adds 22.5 px.
    for (QLabel* label : home->findChildren<QLabel*>()) {
        if (!label->text().contains("Рисуй вокальную партию"))
            continue;
        // A very wide width gives the height with no wrapping, one line per text line.
        const int oneLine = label->heightForWidth(100000);
        int wrapped = oneLine;
        int width = 100000;
        // Narrowing 10 px at a time from 2000 finds the first width where one line wraps; the 50
        // px floor keeps the loop bounded if it never wraps.
        for (width = 2000; width > 50 && wrapped == oneLine; width -= 10)
            wrapped = label->heightForWidth(width);
        // The 1.0 tolerance absorbs rounding of heights to whole pixels.
        EXPECT_NEAR(wrapped - oneLine, 22.5, 1.0) << "at width " << width;
    }
}

TEST_F(HomeTest, theHomeMenuEnablesOnlyTheProjectActionsTheCheckItemExitAndAbout) {
    // Setting sendToPhone is what lets the send item be enabled; the screen below is built fresh
    // because the fixture's screen was made before this was set.
    environment.sendToPhone = [](QWidget*, std::shared_ptr<DeskProject>) -> QCoro::Task<void> { co_return; };
    DeskHomeScreen withSend(environment);
    QStringList enabled;
    // Walks every top-level menu's items in order, skipping separators and collecting only the
    // enabled texts.
    for (QAction* menu : withSend.menuBar()->bar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator() && item->isEnabled())
                enabled << item->text();
    EXPECT_EQ(enabled, QStringList({"Новый проект", "Открыть папку песни…", "Открыть проект…",
                                    "Отправить на телефон (.kiv)…", "Пробный заход: игнорировать октаву",
                                    "Выход", "О программе"}));
    // A disabled item still shows its shortcut after the tab.
    EXPECT_EQ(withSend.menuBar()->item("Протестировать (спеть партию)")->text(),
              "Протестировать (спеть партию)\tCtrl+T");
    // The home screen shows no status text.
    EXPECT_TRUE(withSend.menuBar()->status().isEmpty());
}

// The hints name the keys as the toolkit does in the program's language: with its Russian
// catalogue installed (as the program's start installs it) the arrows read in Russian.
TEST_F(HomeTest, theMenusNameTheirKeysInTheToolkitsWords) {
    QTranslator russian;
    ASSERT_TRUE(russian.load(QLocale(QLocale::Russian), QStringLiteral("qt"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    // The translator is in place only while the screen is built, since the key hints are fixed
    // when its menu is made; removing it keeps later tests free of it.
    QCoreApplication::installTranslator(&russian);
    DeskHomeScreen translated(environment);
    QCoreApplication::removeTranslator(&russian);
    DeskMenuBar* menu = translated.menuBar();
    EXPECT_EQ(menu->item("Октава вверх")->text(), "Октава вверх\tShift+Вверх");
    EXPECT_EQ(menu->item("Октава вниз")->text(), "Октава вниз\tShift+Вниз");
    EXPECT_EQ(menu->item("Удалить выделенное")->text(), "Удалить выделенное\tDel");
    EXPECT_EQ(menu->item("Сохранить проект")->text(), "Сохранить проект\tCtrl+S");
}

TEST_F(HomeTest, newProjectOpensTheEditorOverTheHomeScreen) {
    press(0);
    ASSERT_NE(topEditor(), nullptr);
    // Depth 1 means one screen above home.
    EXPECT_EQ(shell.navigator().depth(), 1);
    EXPECT_EQ(topEditor()->project().title, "Новый проект");
    EXPECT_TRUE(topEditor()->project().notes.isEmpty());
}

TEST_F(HomeTest, openFolderOpensTheSongFolderOrReportsWhyNot) {
    QTemporaryDir empty;
    // The three answers are consumed in order by the three presses: a cancel leaves home, the
    // empty folder gives the snack message, and the song folder opens an editor.
    dialogs.answer(std::nullopt); // cancelled
    dialogs.answer(empty.path());
    dialogs.answer(kSongFolder);
    press(1);
    EXPECT_EQ(topEditor(), nullptr);
    EXPECT_EQ(dialogs.asked, QStringList({"Выбери папку песни (с файлом .mid)"}));
    press(1);
    EXPECT_EQ(topEditor(), nullptr);
    EXPECT_EQ(snackText(),
              "Не удалось открыть папку: в папке нет файла .mid — выбери папку, где лежит партия");
    press(1);
    ASSERT_NE(topEditor(), nullptr);
    EXPECT_EQ(topEditor()->project().title, "Звёзды");
    EXPECT_EQ(topEditor()->project().fileStem, "zvezda");
}

// Never the program's working folder: the dialogs start in the open project's folder, else at home
// (an empty start).
TEST_F(HomeTest, theOpenDialogsStartInTheProjectsFolderElseAtHome) {
    dialogs.answer(kSongFolder);
    press(1);
    ASSERT_NE(topEditor(), nullptr);
    for (const char* item : {"Открыть проект…", "Открыть папку песни…", "Импорт MIDI…",
                             "Добавить mp3-дорожку…", "Сохранить как папку…"}) {
        QAction* action = topEditor()->widgets().menuBar->item(QString::fromUtf8(item));
        ASSERT_NE(action, nullptr) << item;
        action->trigger(); // and cancelled
        settle();
    }
    const QString project = QDir(kSongFolder).absolutePath();
    // The first entry is empty because the home press had no open project; the other five come
    // from the editor's items, each of which starts in the open song folder.
    EXPECT_EQ(dialogs.initialFolders, QStringList({"", project, project, project, project, project}));
}

TEST_F(HomeTest, openProjectOpensASavedProjectJsonOrReportsWhyNot) {
    QTemporaryDir parent;
    DeskProject saved = DeskProject::openFolder(kSongFolder);
    // waitFor drives the save to completion and returns the written project.json path.
    const QString projectJson = kiv::testing::waitFor(saved.saveTo(parent.path()));
    const QString broken = parent.filePath("broken.json");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Not valid JSON, so opening it must fail with a message.
    file.write("{ not json");
    file.close();

    dialogs.answer(broken);
    dialogs.answer(projectJson);
    press(2);
    EXPECT_EQ(topEditor(), nullptr);
    EXPECT_TRUE(snackText().startsWith("Не удалось открыть проект: ")) << snackText().toStdString();
    // The message must carry a reason after the fixed prefix.
    EXPECT_GT(snackText().size(), QString("Не удалось открыть проект: ").size());
    // The picker offered only the json extension.
    EXPECT_EQ(dialogs.offeredExtensions, QStringList({"json"}));
    press(2);
    ASSERT_NE(topEditor(), nullptr);
    EXPECT_EQ(topEditor()->project().dir, QFileInfo(projectJson).absolutePath());
    EXPECT_EQ(topEditor()->project().notes.size(), saved.notes.size());
    EXPECT_EQ(dialogs.asked, QStringList({"Выбери файл project.json", "Выбери файл project.json"}));
}

TEST_F(HomeTest, sendingAFolderRunsTheSendFlowWithoutOpeningTheEditor) {
    QStringList sent;
    environment.sendToPhone = [&sent](QWidget*, std::shared_ptr<DeskProject> project) -> QCoro::Task<void> {
        sent << project->title;
        co_return;
    };
    auto* withSend = new DeskHomeScreen(environment);
    // The new screen replaces the home in the navigator, and its own button is clicked because
    // press targets the fixture's screen.
    shell.navigator().setHome(withSend);
    dialogs.answer(kSongFolder);
    QTest::mouseClick(withSend->buttons()[3], Qt::LeftButton);
    settle();
    EXPECT_EQ(dialogs.asked, QStringList({"Выбери папку песни для телефона (с файлом .mid)"}));
    EXPECT_EQ(sent, QStringList({"Звёзды"}));
    // Sending does not push an editor.
    EXPECT_EQ(topEditor(), nullptr);
}

TEST_F(HomeTest, openingFromTheEditorAsksItsGuardFirstAndThenReplacesIt) {
    press(0);
    DeskEditorScreen* first = topEditor();
    ASSERT_NE(first, nullptr);
    bool answer = false;
    int asked = 0;
    // The guard counts its calls and returns whatever answer holds at the time.
    DeskGuard guard = [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    };
    dialogs.answer(kSongFolder);
    QCoro::Task<void> declined = DeskActions::openFolder(first->widgets().menuBar, environment, true, guard);
    testing::waitFor(declined);
    EXPECT_EQ(asked, 1);
    // A refusal from the guard stops the action before any picker is shown.
    EXPECT_TRUE(dialogs.asked.isEmpty()); // no picker after "no"
    EXPECT_EQ(topEditor(), first);

    answer = true;
    QCoro::Task<void> replaced = DeskActions::openFolder(first->widgets().menuBar, environment, true, guard);
    // settle rather than waitFor, because this task does not finish until the new editor closes.
    settle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(shell.navigator().depth(), 1); // the home screen and the one new editor
    ASSERT_NE(topEditor(), nullptr);
    EXPECT_NE(topEditor(), first);
    EXPECT_EQ(topEditor()->project().title, "Звёзды");
    // Closing the new editor lets the replacing task finish.
    shell.navigator().pop();
    testing::waitFor(replaced); // completes when the new editor closes
}

TEST_F(HomeTest, exitEndsTheProgramAfterTheGuardOnly) {
    // endings counts how many times the program was asked to end.
    home->menuBar()->item("Выход")->trigger();
    settle();
    EXPECT_EQ(endings, 1);
    QCoro::Task<void> refused =
        DeskActions::quit(environment, []() -> QCoro::Task<bool> { co_return false; });
    testing::waitFor(refused);
    EXPECT_EQ(endings, 1);
}

TEST_F(HomeTest, theCheckItemShowsAndSetsTheSetting) {
    AppSettings& settings = AppSettings::instance();
    // AppSettings is a shared instance, so the test starts from false to begin unchecked whatever
    // earlier tests set.
    settings.setForceIgnoreOctave(false);
    QAction* check = home->menuBar()->item("Пробный заход: игнорировать октаву");
    ASSERT_TRUE(check->isCheckable());
    EXPECT_FALSE(check->isChecked());
    check->trigger();
    EXPECT_TRUE(settings.forceIgnoreOctave());
    settings.setForceIgnoreOctave(false); // changed elsewhere
    EXPECT_FALSE(check->isChecked());
}

TEST_F(HomeTest, aboutShowsTheToolkitDialogNamedAfterTheApplication) {
    home->menuBar()->item("О программе")->trigger();
    settle();
    ASSERT_EQ(shell.dialogs().openCount(), 1);
    QStringList texts;
    for (QLabel* label : shell.dialogs().findChildren<QLabel*>())
        texts << label->text();
    // The dialog's text includes the application's name.
    EXPECT_TRUE(texts.contains("kiv-editor"));
}

TEST_F(HomeTest, screenshotOfTheHomeScreen) {
    // The output folder may not exist yet; save fails without it.
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskhome.png"));
}

// The window with the real root view: closing it from home closes it, unless a job holds it.
TEST(HomeWindow, closingTheWindowFromHomeClosesItUnlessAJobHoldsIt) {
    // Runs twice: with no job the window hides on close, and with a job held it stays visible.
    for (const bool held : {false, true}) {
        DeskEnvironment environment;
        environment.exportHoldsExit = [held] { return held; };
        MainWindow window;
        // The factory captures its own copy of the environment and builds a home screen for the
        // root view.
        window.setRootView(new VelmoApp([environment] { return new DeskHomeScreen(environment); }));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.close();
        // Lets the close request be handled before the window's visibility is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(window.isVisible(), held);
    }
}

} // namespace
} // namespace kiv
