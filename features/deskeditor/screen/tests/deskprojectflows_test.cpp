// The editor's project flows: saving in place and as a new folder with their questions, MIDI
// import, the trial and the send through fakes, and leaving with unsaved edits by the window's
// close and by the menu.
#include "core/app/velmoapp.h"
#include "core/base/tasks.h"
#include "core/base/usererror.h"
#include "core/music/midiparser.h"
#include "core/ui/bodytext.h"
#include "core/ui/completion.h"
#include "core/ui/dialogs.h"
#include "core/ui/exithooks.h"
#include "core/ui/mainwindow.h"
#include "core/ui/modallayer.h"
#include "core/ui/themedbutton.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "features/deskeditor/screen/desksyllablepanel.h"
#include "rollfixture.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace kiv {
namespace {

using testing::note;

// Besides bounding every waitUntil, this also bounds the held write's poll loop in HeldWriteTest.
// That loop runs kSaveWaitMs / 5 = 4000 rounds of 5 ms, which is the same 20 s.
constexpr int kSaveWaitMs = 20000; // the file work runs on the thread pool: generous on a loaded machine

// Returns an empty array when the file cannot be opened. A missing file therefore reads the same
// as an empty one, both here and in the folder snapshots built from it.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, so a name such as "audio/vocal.wav" lands in its own subfolder.
// Truncates any earlier content. The ASSERT_TRUE ends only this helper on failure, not the calling
// test.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Every file under `folder` with its bytes.
std::map<QString, QByteArray> filesUnder(const QString& folder) {
    // Keys are paths relative to `folder`, so two snapshots of the same folder compare by name and
    // bytes alone. std::map keeps the names sorted, so comparing two snapshots does not depend on
    // the iterator's order.
    std::map<QString, QByteArray> files;
    // Subdirectories takes in the audio/ copies a save as a new folder makes. QDir::Files lists
    // only files, so empty folders never show up in a snapshot.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = readAll(path);
    }
    return files;
}

// A copy of the song folder fixture: zvezda.mid (6 vocal notes), its text and chart, two tracks.
QString copySongFolder(const QTemporaryDir& into) {
    // The copy goes under a Cyrillic folder name inside the given temporary directory, so it is
    // removed with that directory. Each name is read from the fixture and written anew.
    // "audio/vocal.wav" keeps its subfolder because writeAll makes the parent.
    const QString source = QStringLiteral(KIV_FIXTURES_DIR "/songfolder");
    const QString target = into.filePath("Звезда");
    for (const char* name : {"zvezda.mid", "zvezda.txt", "zvezdachart.txt", "minus.mp3", "audio/vocal.wav"})
        writeAll(target + '/' + name, readAll(source + '/' + name));
    return target;
}

// The answer is written through a raw pointer when the hook's task finishes, so the pointed-to
// optional must outlive this coroutine. That is why leave() and the roads test keep their answers
// in heap cells owned past each row.
QCoro::Task<void> record(QCoro::Task<ExitAnswer> task, std::optional<ExitAnswer>* answer) {
    *answer = co_await task;
}

// Turns a completion into a task that resumes only once someone calls complete() on it. The bool
// it carries is dropped. Taking the shared_ptr by value keeps the gate alive for as long as the
// wait lasts.
QCoro::Task<void> waitForGate(std::shared_ptr<detail::Completion<bool>> gate) {
    QCoro::Task<bool> opened = detail::awaitCompletion(std::move(gate));
    co_await opened;
}

// Helpers that find the shell's modal questions by their visible texts and answer them as a user
// would. Each input step is followed by settle() so that the screen's reactions have run before
// the test looks.
class FlowsTest : public testing::RollTest {
protected:
    // Of all visible layers, the last one in findChildren order is taken as the one on top.
    // nullptr means no question is up, which many tests assert after an answer.
    ModalLayer* topModal() const {
        ModalLayer* top = nullptr;
        for (ModalLayer* layer : shell.dialogs().findChildren<ModalLayer*>())
            if (layer->isVisible())
                top = layer;
        return top;
    }
    // The title is the first visible, nonempty QLabel that is not the BodyText. BodyText is itself
    // found as a QLabel, so it has to be excluded here. Returns an empty string when no modal is
    // up, which lets waitUntil poll for a question to appear.
    QString modalTitle() const {
        ModalLayer* modal = topModal();
        if (!modal)
            return {};
        for (QLabel* label : modal->findChildren<QLabel*>())
            if (!qobject_cast<BodyText*>(label) && label->isVisible() && !label->text().isEmpty())
                return label->text();
        return {};
    }
    // The body comes from the top layer's BodyText only, so it is empty when no modal is up or the
    // modal has no body.
    QString modalBody() const {
        ModalLayer* modal = topModal();
        BodyText* body = modal ? modal->findChild<BodyText*>() : nullptr;
        return body ? body->text() : QString();
    }
    // Labels come in child order, so comparing with a QStringList checks both which buttons are
    // offered and their order. An empty list means no modal.
    QStringList modalButtons() const {
        QStringList labels;
        if (ModalLayer* modal = topModal())
            for (ThemedButton* button : modal->findChildren<ThemedButton*>())
                labels << button->text();
        return labels;
    }
    // Clicks the first button whose text matches exactly, then settles so that whatever the answer
    // starts has begun before the caller checks. A missing modal or label fails the test but
    // returns only from this helper.
    void pressModal(const QString& label) {
        ModalLayer* modal = topModal();
        ASSERT_NE(modal, nullptr) << label.toStdString();
        for (ThemedButton* button : modal->findChildren<ThemedButton*>())
            if (button->text() == label) {
                QTest::mouseClick(button, Qt::LeftButton);
                settle();
                return;
            }
        FAIL() << "no button " << label.toStdString();
    }
    // Sends Escape to whatever has the focus, which only works when the question has taken the
    // focus on opening.
    void escapeModal() {
        ASSERT_NE(topModal(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settle();
    }
    // Every click is followed by settle(), so the flow the button starts has run its synchronous
    // part on return.
    void click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // Menu actions are found by their visible label and triggered directly, without opening the
    // menu.
    void trigger(const char* label) {
        screen().widgets().menuBar->item(label)->trigger();
        settle();
    }
    // Spins the event loop until the condition holds or kSaveWaitMs runs out, and returns false on
    // timeout. Callers wrap it in ASSERT_TRUE so that a timeout stops the test.
    bool waitUntil(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kSaveWaitMs); }
    // Appends "!" to the title field without pressing Enter, which is why saved titles and folder
    // names end in "!" further down. The assertion shows that the typed character alone already
    // marks the session dirty.
    void markEdited() {
        QLineEdit* title = screen().widgets().title->lineEdit();
        title->setFocus();
        title->end(false);
        QTest::keyClicks(title, "!");
        ASSERT_TRUE(state().session->dirty());
    }
    // The first ExitHook among the screen's children. Tests call ask() on it to play the window's
    // close request.
    ExitHook* hook() const { return screen().findChild<ExitHook*>(); }

    // Leaves the editor by the window's close, the exit hook, whose answer comes into the place
    // returned (kept to the fixture's end, as the hook may answer late), or by the menu's
    // "Открыть проект…".
    std::optional<ExitAnswer>& leave(bool byClose) {
        // Each answer lives in its own heap cell held by the fixture, so the returned reference
        // stays valid as the vector grows and after the test's loop row ends. For the menu road
        // the optional stays empty.
        std::optional<ExitAnswer>& answer =
            *m_leaveAnswers.emplace_back(std::make_unique<std::optional<ExitAnswer>>());
        if (byClose)
            startDetached(record(hook()->ask(), &answer));
        else
            trigger("Открыть проект…");
        settle();
        return answer;
    }

    // How that leave ended: the close's answer, or for the menu whether it went on to its picker.
    void expectLeft(bool byClose, const std::optional<ExitAnswer>& answer, bool left) {
        // The close road waits for the hook's answer and maps left to exit and not left to cancel.
        // The menu road counts as left only when it went on to the project.json picker. When it
        // stayed, nothing is checked here, and callers check for no picker themselves.
        if (byClose) {
            ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
            EXPECT_EQ(*answer, left ? ExitAnswer::exit : ExitAnswer::cancel);
        } else if (left) {
            EXPECT_EQ(dialogs.asked, QStringList({"Выбери файл project.json"}));
        }
    }

private:
    // unique_ptr cells rather than plain optionals, so references handed out by leave() survive
    // reallocation of the vector.
    std::vector<std::unique_ptr<std::optional<ExitAnswer>>> m_leaveAnswers;
};

// The project keeps only its first three notes, so the question reads "ноты (3)" and the saved
// MIDI must hold exactly three. The fixture MIDI also has a "Piano" track, which the body warns
// will be lost.
TEST_F(FlowsTest, savingASongFolderAsksBeforeOverwritingItsFilesAndOnlyTheAnswerYesWrites) {
    QTemporaryDir temp;
    const QString folder = copySongFolder(temp);
    auto project = std::make_shared<DeskProject>(DeskProject::openFolder(folder));
    project->notes = project->sortedNotes().mid(0, 3);
    open(project);
    markEdited(); // the title field has the focus, for Ctrl+Ы below
    shell.snackBars().removeAll();
    // Snapshot of every file in the song folder, compared after each declined question to prove
    // nothing was written.
    const std::map<QString, QByteArray> before = filesUnder(folder);

    // The exact body for an in-place save: the folder, each file with what it holds, the lost
    // "Piano" track, and that audio is not touched.
    const QString body =
        "Папка: " + folder +
        "\n\nБудут перезаписаны:\n  zvezda.mid — ноты (3)\n  zvezda.txt — название, темп, сдвиг нот и "
        "текст песни\n  zvezdachart.txt — слоги по нотам (3)\n  project.json — проект для следующего "
        "открытия\n\nВ zvezda.mid есть и другие дорожки с нотами, они пропадут: «Piano». Чтобы сохранить "
        "их, выбери «Сохранить как папку…».\nАудиодорожки не трогаются.";
    // One way to raise the overwrite question paired with one way to decline it. The loop below
    // checks that every pairing leaves everything as it was.
    struct Way {
        const char* what;
        std::function<void()> ask, answer;
    };
    const Way ways[] = {
        {"toolbar, Отмена", [this] { click(screen().widgets().save); }, [this] { pressModal("Отмена"); }},
        {"Ctrl+Ы in the title field, Escape",
         [this] {
             // The press is built by hand, with Ctrl on a non-Latin key and native codes, and sent
             // straight to the title field. The shared expectations below require it to raise the
             // same question as the toolbar's save.
             QKeyEvent press(QEvent::KeyPress, 0x042B, Qt::ControlModifier, 39, 0, 0, QString());
             QApplication::sendEvent(screen().widgets().title->lineEdit(), &press);
             settle();
         },
         [this] { escapeModal(); }},
    };
    // After each way, the question must be gone, the files byte-identical, the edit still unsaved
    // and no notice shown.
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        way.ask();
        EXPECT_EQ(modalTitle(), "Перезаписать файлы песни?");
        EXPECT_EQ(modalBody(), body);
        EXPECT_EQ(modalButtons(), QStringList({"Отмена", "Перезаписать"}));
        way.answer();
        EXPECT_EQ(topModal(), nullptr);
        EXPECT_EQ(filesUnder(folder), before);
        EXPECT_TRUE(state().session->dirty());
        EXPECT_EQ(snackText(), "");
    }

    // The third attempt, through the menu, is the only one answered with "Перезаписать", so it is
    // the only one that writes.
    trigger("Сохранить проект");
    pressModal("Перезаписать");
    ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), "Сохранено: " + folder + "/project.json");
    // A successful save is shown for 3 s; the failed save in the next test is shown for 4 s.
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(3));
    EXPECT_FALSE(state().session->dirty());
    // Reparsing the written MIDI gives exactly the 3 notes the project kept, not the 6 the fixture
    // started with.
    EXPECT_EQ(MidiParser::parse(readAll(folder + "/zvezda.mid")).notes.size(), 3);
    // The title typed without Enter ("Звёзды" plus the "!" from markEdited) is what reaches the
    // project object.
    EXPECT_EQ(project->title, "Звёзды!"); // the typed title was committed first
}

// A project with no folder is saved as a new folder under a parent picked by the user. Its one
// track is copied into audio/ and the engine is switched to the copy.
TEST_F(FlowsTest, aNewProjectIsSavedIntoAFolderOfItsOwnAndASameNamedOneBesideItIsNotReplacedUnasked) {
    QTemporaryDir temp;
    const QString source = temp.filePath("source/Минус.mp3");
    // The mp3 only needs to exist to be copied; its bytes are never decoded.
    writeAll(source, "not decoded here");
    const QString parent = temp.filePath("songs");
    QDir().mkpath(parent);
    auto project = std::make_shared<DeskProject>();
    project->notes = {note(60, 0, 480)};
    auto minus = std::make_shared<DeskTrack>();
    minus->path = source;
    minus->name = "Минус";
    project->tracks.append(minus);
    open(project);
    markEdited();

    // The folder picker answers nothing, as when the user cancels it. The save must then write
    // nothing and leave the edit unsaved.
    dialogs.answer(std::nullopt);
    click(screen().widgets().save);
    EXPECT_EQ(dialogs.asked.last(), "Выбери, куда сохранить папку проекта");
    EXPECT_TRUE(QDir(parent).isEmpty());
    EXPECT_TRUE(state().session->dirty());

    dialogs.answer(parent);
    click(screen().widgets().save);
    ASSERT_TRUE(waitUntil([this] { return !state().session->dirty(); }));
    // The folder is named after the title: the default "Новый проект" plus the "!" typed by
    // markEdited.
    const QString saved = parent + "/Новый проект!";
    EXPECT_EQ(snackText(), "Сохранено: " + saved + "/project.json");
    // After the save the menu bar shows the file stem "song" a new project is given, as the later
    // test without a file stem also checks.
    EXPECT_EQ(screen().widgets().menuBar->status(), "папка: song");
    ASSERT_EQ(engine().tracks.size(), 1);
    EXPECT_EQ(engine().tracks[0]->path, saved + "/audio/Минус.mp3"); // the engine plays the copy
    // setTracks is the engine's last call, so the switch to the copied track is the final step of
    // the save.
    EXPECT_EQ(engine().calls.last(), "setTracks");
    const std::map<QString, QByteArray> first = filesUnder(saved);

    // A second new project of the same name, saved beside the first.
    auto other = std::make_shared<DeskProject>();
    // The title already carries the "!", so this project's folder name collides with the one just
    // written.
    other->title = "Новый проект!";
    other->notes = {note(62, 0, 960)};
    open(other);
    dialogs.answer(parent);
    trigger("Сохранить как папку…");
    EXPECT_EQ(modalTitle(), "Перезаписать файлы песни?");
    // The overwrite question names the existing folder and lists song.mid with one note, the new
    // project's own.
    EXPECT_TRUE(modalBody().startsWith("Папка: " + saved + "\n\nБудут перезаписаны:\n  song.mid — ноты (1)"));
    // A save as a new folder ends its body with the line about audio copies being replaced, not
    // the in-place "Аудиодорожки не трогаются."
    EXPECT_TRUE(modalBody().endsWith("\n\nКопии аудиодорожек с теми же именами в папке audio заменятся."));
    pressModal("Отмена");
    EXPECT_EQ(filesUnder(saved), first);
    // Declining leaves the second project without a folder, so its next save would again ask where
    // to go.
    EXPECT_FALSE(other->dir.has_value());
}

TEST_F(FlowsTest, aFailedSaveSaysWhyAndLeavesTheEditsUnsavedSoThatClosingStillAsks) {
    QTemporaryDir temp;
    const QString folder = copySongFolder(temp);
    auto project = std::make_shared<DeskProject>(DeskProject::openFolder(folder));
    // A folder where the part's MIDI file goes: no write can replace it, whoever runs the test.
    ASSERT_TRUE(QFile::remove(folder + "/zvezda.mid"));
    // A folder that already has a child takes the place of zvezda.mid.
    ASSERT_TRUE(QDir().mkpath(folder + "/zvezda.mid/inside"));
    open(project);
    markEdited();
    // Snapshot of the song text taken before the save, to show the failed save changed no file of
    // the set.
    const QByteArray text = readAll(folder + "/zvezda.txt");
    click(screen().widgets().save);
    pressModal("Перезаписать");
    ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Не удалось сохранить: "); }));
    // The failure notice must give a reason after its fixed prefix, not just the prefix.
    EXPECT_GT(snackText().size(), QString("Не удалось сохранить: ").size());
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(4));
    EXPECT_TRUE(state().session->dirty());
    EXPECT_EQ(readAll(folder + "/zvezda.txt"), text);
    // No project.json appears in the folder after the failure.
    EXPECT_FALSE(QFile::exists(folder + "/project.json"));

    // Because the failure left the session dirty, the window's close still asks; "Отмена" then
    // answers cancel.
    std::optional<ExitAnswer> answer;
    auto asking = record(hook()->ask(), &answer);
    settle();
    EXPECT_EQ(modalTitle(), "Есть несохранённые правки");
    pressModal("Отмена");
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, ExitAnswer::cancel);
}

// The picked parent is a plain file, so the new folder cannot be made under it and the save fails.
TEST_F(FlowsTest, aFailedSaveAsLeavesTheProjectWhereItWasSoThatTheNextSaveAsksForAFolderAgain) {
    QTemporaryDir temp;
    const QString blocked = temp.filePath("a file");
    writeAll(blocked, "a file where the parent folder should be");
    open({note(60, 0, 480)});
    markEdited();
    dialogs.answer(blocked);
    trigger("Сохранить как папку…");
    ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Не удалось сохранить: "); }));
    // The failed save-as does not move the project: it keeps no folder, and the menu bar still
    // shows it as a new project.
    EXPECT_FALSE(project().dir.has_value());
    EXPECT_EQ(screen().widgets().menuBar->status(), "новый проект");

    // The toolbar save must go back to the folder picker, answered with nothing this time, and not
    // raise an overwrite question about the folder never made.
    dialogs.answer(std::nullopt);
    click(screen().widgets().save);
    EXPECT_EQ(topModal(), nullptr) << "no question about the folder that was never made";
    // Two pickers in all: the failed save-as's and this one.
    EXPECT_EQ(dialogs.asked.size(), 2);
    EXPECT_TRUE(state().session->dirty());
}

// The window's close request as the editor's exit hook answers it.
TEST_F(FlowsTest, closingAsksOnlyWithUnsavedEditsAndGoesByTheAnswer) {
    // Each row states whether the project is dirty, whether a running export holds the exit, which
    // button to press (null: none expected), whether the save's picker answers a folder, and the
    // hook's final answer.
    struct Case {
        const char* what;
        bool dirty;
        bool held;
        const char* press; // none: no question
        bool folderChosen; // the save's folder picker answers a folder
        ExitAnswer answer;
    };
    // Only "Сохранить и уйти" with a chosen folder both saves and exits. With the picker cancelled
    // it answers cancel. A held exit cancels with no question even though the project is dirty.
    const Case cases[] = {
        {"clean", false, false, nullptr, false, ExitAnswer::exit},
        {"Отмена", true, false, "Отмена", false, ExitAnswer::cancel},
        {"Уйти без сохранения", true, false, "Уйти без сохранения", false, ExitAnswer::exit},
        {"Сохранить и уйти, picker cancelled", true, false, "Сохранить и уйти", false, ExitAnswer::cancel},
        {"Сохранить и уйти, a folder chosen", true, false, "Сохранить и уйти", true, ExitAnswer::exit},
        {"a job holds the exit", true, true, nullptr, false, ExitAnswer::cancel},
    };
    QTemporaryDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The hold flag is captured by value, so each row's lambda keeps its own value after the
        // row ends.
        environment.exportHoldsExit = [held = c.held] { return held; };
        // Rows with no folder give the picker no answer, so the cancelled-picker row gets nothing
        // from it.
        if (c.folderChosen)
            dialogs.answer(temp.path());
        auto project = std::make_shared<DeskProject>();
        project->title = "Звёзды";
        project->notes = {note(60, 0, 480)};
        open(project);
        if (c.dirty)
            markEdited(); // typed, not committed: the question names the committed title
        std::optional<ExitAnswer> answer;
        // The task is kept in `asking` for the row, so the hook's coroutine stays owned while the
        // question is answered.
        auto asking = record(hook()->ask(), &answer);
        settle();
        if (c.press) {
            EXPECT_EQ(modalTitle(), "Есть несохранённые правки");
            EXPECT_EQ(modalBody(), "«Звёзды»: изменения ещё не записаны на диск.");
            EXPECT_EQ(modalButtons(), QStringList({"Отмена", "Уйти без сохранения", "Сохранить и уйти"}));
            pressModal(c.press);
        } else {
            EXPECT_EQ(topModal(), nullptr);
        }
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.answer);
        if (c.folderChosen) {
            EXPECT_FALSE(state().session->dirty());
            // The saved folder is "Звёзды!" because the title field's "!" is committed by the
            // save.
            EXPECT_TRUE(QFile::exists(temp.filePath("Звёзды!/project.json")));
        }
        // Popping the editor before the next row means each row opens on a fresh screen.
        shell.navigator().pop();
        settle();
    }
}

// Uses the real MainWindow and app instead of the fixture, to show that a close request on the
// window itself is held back by the unsaved edits.
TEST(EditorWindow, theWindowStaysOpenUntilTheUnsavedEditsAreLetGo) {
    testing::FakeFileDialogs dialogs;
    DeskEnvironment environment;
    environment.fileDialogs = &dialogs;
    environment.makePlayback = [] { return std::make_shared<testing::FakePlayback>(); };
    MainWindow window;
    auto* app = new VelmoApp;
    window.setRootView(app);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A new empty project with the fake dialogs and a fake playback engine.
    auto* screen = new DeskEditorScreen(std::make_shared<DeskProject>(), environment);
    QCoro::Task<QVariant> pushed = app->navigator().push(screen);
    QCoreApplication::processEvents();
    // Marks the session dirty directly, with no typing.
    screen->session().changed();
    // The close is refused: the window stays visible and exactly one dialog is open.
    window.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(app->dialogs().openCount(), 1);
    ThemedButton* drop = nullptr;
    for (ThemedButton* button : app->dialogs().findChildren<ThemedButton*>())
        if (button->text() == "Уйти без сохранения")
            drop = button;
    ASSERT_NE(drop, nullptr);
    QTest::mouseClick(drop, Qt::LeftButton);
    // Once the edits are dropped, the window really closes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, kSaveWaitMs));
    // The closed window keeps its pages; letting the editor go ends the flow that awaits it.
    app->navigator().pop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pushed.isReady(); }, kSaveWaitMs));
}

// Two menu actions on a dirty editor. "Открыть проект…" cancelled must neither open its picker nor
// leave the screen. "Выход" must not end the program before the question is answered.
TEST_F(FlowsTest, theMenusProjectActionsAskFirstFromAnEditorWithUnsavedEdits) {
    open({note(60, 0, 480)});
    markEdited();
    trigger("Открыть проект…");
    EXPECT_EQ(modalTitle(), "Есть несохранённые правки");
    pressModal("Отмена");
    settle();
    EXPECT_TRUE(dialogs.asked.isEmpty()); // no picker
    EXPECT_EQ(shell.navigator().top(), &screen());

    trigger("Выход");
    // endings stays at 0 while the question is up.
    EXPECT_EQ(endings, 0);
    pressModal("Уйти без сохранения");
    // The program ends only after "Уйти без сохранения", and exactly once.
    ASSERT_TRUE(waitUntil([this] { return endings == 1; }));
}

// The two roads out of the editor, asked on a screen left open: the window's close (the exit hook)
// and a menu's project action.
struct LeaveRoad {
    // Label for traces, and whether the road is the close hook (true) or the menu's open action
    // (false).
    const char* what;
    bool byClose;
};
const LeaveRoad kLeaveRoads[] = {{"the window's close", true}, {"Открыть проект…", false}};

// A value typed into "Сдвиг нот", the speed or the key field without Enter is taken in by every
// leave, as by a save: the question is asked, the value is in the project, and nothing is lost
// unasked. A text that is no value has nothing to lose and goes back to the value in force.
TEST_F(FlowsTest, everyLeaveAsksForAValueTypedIntoANumberFieldWithoutEnter) {
    // Each row names a field, what to type into it, whether a question follows, and a check of the
    // project right after the leave starts.
    struct Field {
        const char* what;
        DeskField* (*field)(const DeskEditorWidgets&);
        const char* typed;
        bool asks;
        std::function<void(const DeskProject&)> check;
    };
    // "abc" is not a value, so it must change nothing. The field goes back to "0", the project's
    // offsetMs stays 0, and no question is asked.
    const Field fields[] = {
        {"Сдвиг нот", [](const DeskEditorWidgets& w) { return w.offset; }, "300", true,
         [](const DeskProject& p) { EXPECT_EQ(p.offsetMs, 300); }},
        {"the speed", [](const DeskEditorWidgets& w) { return w.speed; }, "0.75", true,
         [](const DeskProject& p) { EXPECT_EQ(p.speed, 0.75); }},
        {"the key", [](const DeskEditorWidgets& w) { return w.transpose; }, "3", true,
         [](const DeskProject& p) { EXPECT_EQ(p.transpose, 3); }},
        {"no number in Сдвиг нот", [](const DeskEditorWidgets& w) { return w.offset; }, "abc", false,
         [](const DeskProject& p) { EXPECT_EQ(p.offsetMs, 0); }},
    };
    for (const LeaveRoad& road : kLeaveRoads) {
        for (const Field& f : fields) {
            SCOPED_TRACE(std::string(road.what) + ", " + f.what);
            // Cleared per row because expectLeft compares the whole list of asked pickers for the
            // menu road.
            dialogs.asked.clear();
            // The editor opens clean; the assertion below makes any later dirty state come from
            // the typed value alone.
            open({note(60, 0, 480)});
            ASSERT_FALSE(state().session->dirty());
            // Typed, and the caret left in the field, as when the window is closed from there.
            DeskField* field = f.field(screen().widgets());
            field->lineEdit()->setFocus();
            // Selecting all first makes the typed text replace the field's value instead of adding
            // to it.
            field->lineEdit()->selectAll();
            QTest::keyClicks(field->lineEdit(), f.typed);
            const std::optional<ExitAnswer>& answer = leave(road.byClose);
            // Checked before any answer, so the leave itself must have taken the typed value into
            // the project.
            f.check(project());
            if (f.asks) {
                EXPECT_EQ(modalTitle(), "Есть несохранённые правки");
                EXPECT_EQ(modalBody(), "«Новый проект»: изменения ещё не записаны на диск.");
                // Cancelling must neither open a picker nor end the leave, and the taken-in value
                // stays as an unsaved edit.
                pressModal("Отмена");
                EXPECT_TRUE(dialogs.asked.isEmpty()) << "no picker";
                expectLeft(road.byClose, answer, false);
                EXPECT_TRUE(state().session->dirty());
            } else {
                EXPECT_EQ(topModal(), nullptr);
                // The non-value is dropped and the field shows the value in force again.
                EXPECT_EQ(field->text(), "0");
                expectLeft(road.byClose, answer, true);
            }
            // Popped after every row so that the next row opens a fresh editor and a fresh hook.
            shell.navigator().pop();
            settle();
        }
    }
}

// Words typed into the quick syllable panel and not laid onto the notes are named by the leave
// question, also when the project itself has nothing unsaved (and then no save is offered: it
// would not write them). Words equal to those the panel opened with, or last applied, are not.
TEST_F(FlowsTest, theLeaveQuestionNamesWordsTypedIntoTheSyllablePanelAndNotApplied) {
    // The two possible body paragraphs. The question joins the ones that apply, with a blank line
    // between them.
    const QString edits = "«Новый проект»: изменения ещё не записаны на диск.";
    const QString words = "В панели «Слоги по нотам» остался текст, который не разложен по нотам: сохранение "
                          "его не запишет. Чтобы оставить его, нажми «Отмена», затем «Разложить по нотам».";
    // Moves the caret to the end first, so the typed words append to the panel's text rather than
    // land wherever the caret was.
    const auto typeAtTheEnd = [](DeskSyllablePanel* panel, const QString& text) {
        QTextCursor cursor = panel->textEdit()->textCursor();
        cursor.movePosition(QTextCursor::End);
        panel->textEdit()->setTextCursor(cursor);
        testing::typeText(panel->textEdit(), text);
    };
    // Each step changes the panel somehow and gives the body paragraphs expected (none: no
    // question). The steps build on one another on the same panel.
    struct Step {
        const char* what;
        std::function<void(DeskSyllablePanel*)> make;
        QStringList lines; // none: no question
    };
    // The steps in order. The panel opens with the notes' words and no question. A word typed and
    // not applied asks about words only. Typing back to "ла ду ми" counts as unchanged. Applying
    // turns the words into a project edit. Typing again brings both paragraphs.
    const Step steps[] = {
        {"opened", [](DeskSyllablePanel*) {}, {}},
        {"a word typed", [&](DeskSyllablePanel* panel) { typeAtTheEnd(panel, " ах"); }, {words}},
        {"typed back to the seed",
         [](DeskSyllablePanel* panel) { panel->textEdit()->setPlainText("ла ду ми"); },
         {}},
        {"typed and applied",
         [&](DeskSyllablePanel* panel) {
             typeAtTheEnd(panel, " ах");
             QTest::mouseClick(panel->applyButton(), Qt::LeftButton);
         },
         {edits}},
        {"typed after applying",
         [&](DeskSyllablePanel* panel) { typeAtTheEnd(panel, " ох"); },
         {edits, words}},
    };
    for (const LeaveRoad& road : kLeaveRoads) {
        // Three notes carrying the syllables "ла", "ду" and "ми", which the panel opens with.
        open({note(60, 0, 480, QStringLiteral("ла")), note(62, 480, 480, QStringLiteral("ду")),
              note(64, 960, 480, QStringLiteral("ми"))});
        click(screen().widgets().quickSyllables);
        DeskSyllablePanel* panel = screen().widgets().syllablePanel;
        ASSERT_NE(panel, nullptr);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(road.what) + ", " + step.what);
            // Cleared per step so that expectLeft sees only this step's pickers.
            dialogs.asked.clear();
            step.make(panel);
            settle();
            const std::optional<ExitAnswer>& answer = leave(road.byClose);
            if (step.lines.isEmpty()) {
                EXPECT_EQ(topModal(), nullptr);
                expectLeft(road.byClose, answer, true);
                // No question was up and the test keeps the screen open, so the next step works on
                // the same panel.
                continue;
            }
            EXPECT_EQ(modalTitle(), "Есть несохранённые правки");
            EXPECT_EQ(modalBody(), step.lines.join("\n\n"));
            // "Сохранить и уйти" is offered only when the project itself has edits: the save would
            // not write the panel's words.
            QStringList buttons = {"Отмена", "Уйти без сохранения"};
            if (step.lines.contains(edits))
                buttons << "Сохранить и уйти";
            EXPECT_EQ(modalButtons(), buttons);
            pressModal("Отмена");
            expectLeft(road.byClose, answer, false);
            EXPECT_TRUE(dialogs.asked.isEmpty()) << "no picker";
            EXPECT_EQ(screen().widgets().syllablePanel, panel) << "the panel and its words stay";
        }
        // One pop per road, after all steps, so the second road starts again from a freshly opened
        // panel.
        shell.navigator().pop();
        settle();
    }
}

// "Сохранить и уйти" on a project opened from a song folder raises the overwrite question next,
// and the program ends only after it is answered.
TEST_F(FlowsTest, leavingBySavingInPlaceWritesTheFilesAndThenEndsTheProgram) {
    QTemporaryDir temp;
    const QString folder = copySongFolder(temp);
    open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
    markEdited();
    trigger("Выход");
    pressModal("Сохранить и уйти");
    EXPECT_EQ(modalTitle(), "Перезаписать файлы песни?");
    pressModal("Перезаписать");
    // endings reaches 1 only after the files were written, so reopening the folder's project.json
    // below shows the saved title.
    ASSERT_TRUE(waitUntil([this] { return endings == 1; }));
    EXPECT_FALSE(state().session->dirty());
    EXPECT_EQ(DeskProject::open(folder + "/project.json").title, "Звёзды!");
}

// The project has a folder but no file stem. The save goes into a new folder named from the title
// in the parent of that folder, with neither question nor picker.
TEST_F(FlowsTest, aProjectWithAFolderButNoFileStemIsSavedIntoTheParentWithoutAQuestion) {
    QTemporaryDir temp;
    auto project = std::make_shared<DeskProject>();
    project->title = "Песня";
    project->dir = temp.filePath("Черновик");
    project->notes = {note(60, 0, 480)};
    // The draft folder exists on disk before the save.
    QDir().mkpath(*project->dir);
    open(project);
    markEdited();
    click(screen().widgets().save);
    EXPECT_EQ(topModal(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Сохранено: "); }));
    // The new folder is "Песня!" beside "Черновик", not inside it.
    EXPECT_EQ(snackText(), "Сохранено: " + temp.filePath("Песня!") + "/project.json");
    EXPECT_TRUE(dialogs.asked.isEmpty());
    EXPECT_EQ(project->dir, temp.filePath("Песня!"));
    // The save moves the project to the new folder and gives it the stem "song".
    EXPECT_EQ(project->fileStem, "song");
    EXPECT_FALSE(state().session->dirty());
}

// An engine that holds the next setTracks until the test lets it go, as the real one does while
// it loads a player per track after a save as a new folder.
class HeldTracksPlayback : public testing::FakePlayback {
public:
    // Only the first call after `hold` is set waits: std::exchange clears `hold`, so later calls
    // go straight to the fake. `held` is true exactly while that call is waiting, so tests can
    // poll for it.
    QCoro::Task<void> setTracks(DeskTracks tracks) override {
        if (const std::shared_ptr<detail::Completion<bool>> gate = std::exchange(hold, nullptr)) {
            held = true;
            QCoro::Task<void> opened = waitForGate(gate);
            co_await opened;
            held = false;
        }
        QCoro::Task<void> set = FakePlayback::setTracks(tracks);
        co_await set;
    }

    // Set by the test before the save; it is consumed by one call and has to be set again for
    // another hold.
    std::shared_ptr<detail::Completion<bool>> hold; // set: the next setTracks waits for it
    bool held = false;
};

// A new project saved into a chosen folder, its save held where the engine takes the new tracks.
class HeldSaveTest : public FlowsTest {
protected:
    // Every engine the screen makes is a HeldTracksPlayback pushed into `engines`, which is what
    // makes the static_cast in heldEngine valid.
    HeldSaveTest() {
        environment.makePlayback = [this] {
            auto engine = std::make_shared<HeldTracksPlayback>();
            engines.push_back(engine);
            return engine;
        };
    }
    HeldTracksPlayback& heldEngine() { return static_cast<HeldTracksPlayback&>(engine()); }
    // Starts the save of a new project with one note into `parent` and waits until it is held.
    void startHeldSave(const QString& parent) {
        open({note(60, 0, 480)});
        markEdited();
        gate = std::make_shared<detail::Completion<bool>>();
        heldEngine().hold = gate;
        dialogs.answer(parent);
        click(screen().widgets().save);
        ASSERT_TRUE(waitUntil([this] { return heldEngine().held; }));
    }
    void letTheSaveGo() {
        gate->complete(true);
        settle();
    }

    // One-shot: each held save needs a new gate.
    std::shared_ptr<detail::Completion<bool>> gate;
};

// An edit made while the engine is still taking the saved tracks comes after the snapshot the save
// wrote, so it must stay unsaved.
TEST_F(HeldSaveTest, anEditWhileTheEngineTakesTheSavedTracksStaysUnsavedAndClosingAsks) {
    QTemporaryDir temp;
    startHeldSave(temp.path());
    const QString projectJson = temp.filePath("Новый проект!/project.json");
    // The project.json already exists while the engine is held, so the files are written before
    // setTracks.
    ASSERT_TRUE(QFile::exists(projectJson));
    screen().state().selection.selectOnly(project().notes[0]);
    roll()->setFocus();
    QTest::keyClick(roll(), Qt::Key_Right);
    // Right arrow moves the selected note by one cell: from 0 to 120 ticks.
    ASSERT_EQ(project().notes[0]->startTick, 120);

    letTheSaveGo();
    ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Сохранено: "); }));
    EXPECT_TRUE(state().session->dirty());
    // The file keeps the note at tick 0, what the save took.
    EXPECT_EQ(DeskProject::open(projectJson).notes[0]->startTick, 0);
    std::optional<ExitAnswer> answer;
    auto asking = record(hook()->ask(), &answer);
    settle();
    EXPECT_EQ(modalTitle(), "Есть несохранённые правки");
    pressModal("Отмена");
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, ExitAnswer::cancel);
}

// While a save is held at setTracks, every other save and the MIDI import is refused with one
// notice. Leaving by saving waits for the running save instead of starting another.
TEST_F(HeldSaveTest, whileASaveRunsAnotherSaveOrAnImportIsRefusedAndLeavingBySavingWaitsForIt) {
    QTemporaryDir temp;
    startHeldSave(temp.path());
    const QString folder = temp.filePath("Новый проект!");
    // Snapshot of what the held save wrote, and of the pickers asked so far; none of the refused
    // ways may change either.
    const std::map<QString, QByteArray> written = filesUnder(folder);
    const QStringList asked = dialogs.asked;
    struct Way {
        const char* what;
        std::function<void()> ask;
    };
    const Way ways[] = {
        {"Ctrl+S",
         [this] {
             roll()->setFocus();
             QTest::keyClick(roll(), Qt::Key_S, Qt::ControlModifier);
             settle();
         }},
        {"the toolbar's save", [this] { click(screen().widgets().save); }},
        {"Сохранить как папку…", [this] { trigger("Сохранить как папку…"); }},
        {"Импорт MIDI…", [this] { trigger("Импорт MIDI…"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // Each row gives the picker an answer, so a refused way that still reached its picker
        // would show up as a change to `asked`.
        dialogs.answer(temp.path());
        shell.snackBars().removeAll();
        way.ask();
        EXPECT_EQ(snackText(), "Сохранение ещё идёт: дождись, пока оно закончится");
        EXPECT_EQ(topModal(), nullptr);
        EXPECT_EQ(dialogs.asked, asked);
        // No refused attempt writes into the new folder.
        EXPECT_EQ(filesUnder(folder), written);
    }

    // The save under way leaves nothing unsaved: leaving by saving waits for it and goes.
    std::optional<ExitAnswer> answer;
    auto asking = record(hook()->ask(), &answer);
    settle();
    pressModal("Сохранить и уйти");
    // Until the gate opens the hook does not answer: the leave waits for the save under way.
    EXPECT_FALSE(answer.has_value());
    letTheSaveGo();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, ExitAnswer::exit);
    // Leaving by saving adds no picker: the running save left nothing to save.
    EXPECT_EQ(dialogs.asked, asked);
    EXPECT_EQ(topModal(), nullptr);
}

// A save held on the pool at its first file until the test lets it go: the save has taken the
// project by then (a save as a new folder has copied its tracks).
struct WriteGate {
    // Atomics, because the write runs on a pool thread while the test thread sets and reads these
    // flags.
    std::atomic<bool> entered = false;
    std::atomic<bool> open = false;
    std::atomic<bool> fails = false; // once let go, the write fails as a full disk would
};

class HeldWriteTest : public FlowsTest {
protected:
    HeldWriteTest() {
        // The gate member is initialised before this body runs, and the lambda copies the
        // shared_ptr, so the gate lives as long as the environment holds the lambda. The loop
        // waits at most 4000 × 5 ms = 20 s and then goes on even if never opened.
        environment.writeSavedFile = [gate = gate](const QString& path, const QByteArray& bytes) {
            gate->entered = true;
            for (int i = 0; i < kSaveWaitMs / 5 && !gate->open; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // A failing write throws UserError with a reason, after the wait, so the failure comes
            // only once the test lets the writes go.
            if (gate->fails)
                throw UserError(QStringLiteral("на диске нет места"));
            // With no failure set, the real replacing write runs.
            deskWriteFileReplacing(path, bytes);
        };
    }
    // Opens the gate and waits for every pool task, so no held write is still running when the
    // fixture is torn down.
    ~HeldWriteTest() override {
        gate->open = true;
        QThreadPool::globalInstance()->waitForDone();
    }
    void waitForTheHeldWrite() {
        // `entered` becomes true on the first file the save writes, by which point the save has
        // taken the project.
        ASSERT_TRUE(waitUntil([this] { return gate->entered.load(); }));
    }
    void letTheWritesGo() { gate->open = true; }
    // Another save, held again.
    void holdAgain() {
        gate->entered = false;
        gate->open = false;
        gate->fails = false;
    }
    bool saved() const { return snackText().startsWith("Сохранено: "); }

    std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
};

// The song files and project.json that a folder holds after a whole save, with the audio copies
// of a save as a new folder.
void expectWholeFolder(const QString& folder, bool withAudio) {
    // The names are collected from a std::map and the expected list is sorted, so the comparison
    // does not depend on the order files were written.
    const std::map<QString, QByteArray> files = filesUnder(folder);
    QStringList names;
    for (const auto& [name, bytes] : files)
        names << name;
    // Exactly these four files, and with audio exactly the two copies in audio/, in lowercase as
    // the save names them.
    QStringList expected = {"project.json", "zvezda.mid", "zvezda.txt", "zvezdachart.txt"};
    if (withAudio)
        expected << "audio/minus.mp3"
                 << "audio/vocal.wav";
    expected.sort();
    EXPECT_EQ(names, expected);
}

// A save writing its files says so in the menu bar, to a screen reader too, from the end of its
// question or folder picker until it ends, whether it wrote the files or failed, in place or as a
// new folder (which copies the tracks first).
TEST_F(HeldWriteTest, aSaveWritingItsFilesShowsItUntilItEndsHoweverItEnds) {
    // Four rows: in place or as a new folder, each written or failed. The activity sign must show
    // only while the files are being written.
    for (const bool inPlace : {true, false}) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(inPlace ? "in place" : "as a new folder") +
                         (fails ? ", failed" : ", written"));
            // Resets the gate before each row, so the failure flag set below belongs to this row
            // alone.
            holdAgain();
            gate->fails = fails;
            QTemporaryDir temp;
            const QString folder = copySongFolder(temp);
            const QString out = temp.filePath("out");
            QDir().mkpath(out);
            open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
            markEdited();
            shell.snackBars().removeAll();
            QLabel* sign = screen().widgets().menuBar->activity();
            EXPECT_FALSE(sign->isVisible());
            if (inPlace) {
                click(screen().widgets().save);
                // The sign stays hidden while the overwrite question is up, before anything is
                // written.
                EXPECT_FALSE(sign->isVisible()) << "nothing is written while the question is up";
                pressModal("Перезаписать");
            } else {
                dialogs.answer(out);
                trigger("Сохранить как папку…");
            }
            waitForTheHeldWrite();
            settle();
            EXPECT_TRUE(sign->isVisible());
            // The sign's accessibility interface must carry the text and not be marked invisible,
            // so a screen reader announces it.
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(sign);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->text(QAccessible::Name), "Идёт сохранение…");
            EXPECT_FALSE(read->state().invisible);

            letTheWritesGo();
            ASSERT_TRUE(waitUntil([this] { return !snackText().isEmpty(); }));
            EXPECT_TRUE(snackText().startsWith(fails ? "Не удалось сохранить: " : "Сохранено: "))
                << snackText().toStdString();
            // Whichever way the save ends, the sign is hidden again.
            EXPECT_FALSE(sign->isVisible());
            // A failed save leaves the session dirty; a written one clears it.
            EXPECT_EQ(state().session->dirty(), fails);
            shell.navigator().pop();
            settle();
        }
    }
}

// Adding or removing a track is refused while a save runs, in place or as a new folder: the
// project.json written names the tracks the save took, all of them in the new folder.
TEST_F(HeldWriteTest, theTrackListCannotChangeWhileASaveRuns) {
    // While the write is held, both adding and removing a track are refused. The written
    // project.json names the two tracks the save took, and in a new folder both point into its
    // audio/.
    QTemporaryDir elsewhere;
    const QString added = elsewhere.filePath("late.mp3");
    // The extra mp3 only has to exist; its bytes are never decoded.
    writeAll(added, "not decoded here");
    struct Edit {
        const char* what;
        std::function<void(testing::FakeFileDialogs&)> make;
    };
    const Edit edits[] = {
        {"a track added",
         [this, &added](testing::FakeFileDialogs& picker) {
             picker.answer(added);
             click(screen().widgets().addTrack);
         }},
        {"a track removed",
         [this](testing::FakeFileDialogs&) { click(screen().widgets().tracks[0].remove); }},
    };
    for (const bool inPlace : {true, false}) {
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(inPlace ? "in place, " : "as a new folder, ") + edit.what);
            testing::FakeFileDialogs picker;
            // A fresh fake picker per row, so its `asked` list covers this row only.
            environment.fileDialogs = &picker;
            holdAgain();
            QTemporaryDir temp;
            const QString folder = copySongFolder(temp);
            const QString out = temp.filePath("out");
            QDir().mkpath(out);
            open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
            markEdited();
            if (inPlace) {
                click(screen().widgets().save);
                pressModal("Перезаписать");
            } else {
                picker.answer(out);
                trigger("Сохранить как папку…");
            }
            waitForTheHeldWrite();
            // Pickers asked so far; a refused edit must not add one.
            const QStringList asked = picker.asked;
            shell.snackBars().removeAll();
            edit.make(picker);
            EXPECT_EQ(snackText(), "Сохранение ещё идёт: дождись, пока оно закончится");
            EXPECT_EQ(picker.asked, asked) << "no picker";
            // The project still has its two tracks, so the edit had no effect.
            ASSERT_EQ(project().tracks.size(), 2);

            letTheWritesGo();
            ASSERT_TRUE(waitUntil([this] { return saved(); }));
            EXPECT_FALSE(state().session->dirty());
            const QString written = *project().dir;
            // A save as a new folder names its folder from the song fixture plus the typed "!".
            EXPECT_EQ(written, inPlace ? folder : out + "/Ночной хор - Звёзды!");
            const DeskProject reread = DeskProject::open(written + "/project.json");
            ASSERT_EQ(reread.tracks.size(), 2);
            for (qsizetype i = 0; i < 2; ++i) {
                // The reread paths equal the project's, so the project was moved onto the copies
                // it wrote.
                EXPECT_EQ(reread.tracks[i]->path, project().tracks[i]->path);
                if (!inPlace) {
                    EXPECT_TRUE(reread.tracks[i]->path.startsWith(written + "/audio/"));
                }
            }
        }
    }
}

// A file or folder picker held open until the test lets it go: one open when a save begins, or
// the folder picker of a save as a new folder while a control is held.
class HeldPicker : public testing::FakeFileDialogs {
public:
    // Both pickers set `held` on entry and wait on the same gate, then answer as the plain fake
    // would. The gate is made with the picker and can be completed once.
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString initialFolder) override {
        held = true;
        QCoro::Task<void> opened = waitForGate(gate);
        co_await opened;
        QCoro::Task<std::optional<QString>> chosen =
            FakeFileDialogs::chooseFolder(std::move(title), std::move(initialFolder));
        std::optional<QString> folder = co_await chosen;
        co_return folder;
    }
    QCoro::Task<std::optional<PickedFile>> openFile(QString title, QStringList extensions,
                                                    FileContents contents, QString initialFolder) override {
        held = true;
        QCoro::Task<void> opened = waitForGate(gate);
        co_await opened;
        QCoro::Task<std::optional<PickedFile>> picked = FakeFileDialogs::openFile(
            std::move(title), std::move(extensions), contents, std::move(initialFolder));
        std::optional<PickedFile> file = co_await picked;
        co_return file;
    }

    std::shared_ptr<detail::Completion<bool>> gate = std::make_shared<detail::Completion<bool>>();
    bool held = false;
};

// A picker opened before a save began is answered only after that save has started writing. What
// it picked must then be refused: neither an import nor a new track may change the project the
// save took.
TEST_F(HeldWriteTest, whatAPickerOpenWhenASaveBeganPicksIsRefused) {
    QTemporaryDir temp;
    const QString track = temp.filePath("late.mp3");
    writeAll(track, "not decoded here");
    struct Way {
        const char* what;
        QString picked;
        QAbstractButton* (*button)(const DeskEditorWidgets&);
    };
    const Way ways[] = {
        {"Импорт MIDI", QStringLiteral(KIV_FIXTURES_DIR "/songfolder/zvezda.mid"),
         [](const DeskEditorWidgets& w) -> QAbstractButton* { return w.importMidi; }},
        {"Добавить mp3-дорожку", track,
         [](const DeskEditorWidgets& w) -> QAbstractButton* { return w.addTrack; }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        HeldPicker picker;
        environment.fileDialogs = &picker;
        holdAgain();
        QTemporaryDir songs;
        const QString folder = copySongFolder(songs);
        auto project = std::make_shared<DeskProject>(DeskProject::openFolder(folder));
        // Two notes instead of the fixture's six, so an import that got through would visibly
        // change the notes.
        project->notes = project->sortedNotes().mid(0, 2);
        open(project);
        // Snapshot taken before the picker opens, to compare once the picker answers.
        const DeskSnapshot before = DeskSnapshot::of(*project);
        picker.answer(way.picked);
        click(way.button(screen().widgets()));
        // The picker is now up and waiting; the import or the new track is not yet known.
        ASSERT_TRUE(picker.held);

        roll()->setFocus();
        // Ctrl+S goes to the roll while the picker is still up, and the overwrite question is
        // answered.
        QTest::keyClick(roll(), Qt::Key_S, Qt::ControlModifier);
        settle();
        pressModal("Перезаписать");
        waitForTheHeldWrite();
        shell.snackBars().removeAll();
        // Releases the picker only once the save is writing, so its answer comes in mid-save.
        picker.gate->complete(true);
        settle();
        EXPECT_EQ(snackText(), "Сохранение ещё идёт: дождись, пока оно закончится");
        EXPECT_TRUE(DeskSnapshot::of(*project).sameAs(before));
        // No undo step was recorded for the refused change.
        EXPECT_EQ(undoSteps(), 0);
        EXPECT_EQ(project->tracks.size(), 2);

        letTheWritesGo();
        ASSERT_TRUE(waitUntil([this] { return saved(); }));
        // The save ends normally and the session is clean, so the refused pick left no edit
        // behind.
        EXPECT_FALSE(state().session->dirty());
    }
}

// A save taken while a note is dragged or a slider held writes what the screen showed then; a
// release that takes it back leaves the project unsaved, so that screen, files and the unsaved
// mark agree. So for both saves: in place, whose question is up while the control moves on (as
// when the user answers it from the keyboard with the mouse still down), and as a new folder,
// whose folder picker is up meanwhile and which takes the project once its tracks are copied.
TEST_F(FlowsTest, aSaveTakenWhileANoteOrASliderIsHeldLeavesWhatTheReleaseTakesBackUnsaved) {
    // Each hold has a start, a move made while the question or picker is up, a release, and a
    // check comparing the screen's project with what the files hold.
    struct Hold {
        const char* what;
        std::function<void()> begin, duringQuestion, end;
        std::function<void(const DeskProject& screen, const DeskProject& files)> check;
    };
    const Hold holds[] = {
        {"a note dragged four cells on and back",
         [this] {
             // Pressing inside the note and dragging 480 ticks right moves it four cells of 120
             // ticks. The files end up with startTick 480, the screen with 0 after the drag back.
             press(at(67, 240));
             moveTo(at(67, 240 + 480));
         },
         [] {},
         [this] {
             moveTo(at(67, 240));
             release(at(67, 240));
         },
         [](const DeskProject& screen, const DeskProject& files) {
             EXPECT_EQ(screen.sortedNotes()[0]->startTick, 0);
             EXPECT_EQ(files.sortedNotes()[0]->startTick, 480);
         }},
    };
    // Slider positions: `away` at the start of the hold, `further` while the question or picker is
    // up, `released` at the end. The checks show the saved value is the one at `further`: 160 as
    // speed 1.6, 3 as key 3.
    struct Slider {
        const char* what;
        QSlider* (*slider)(const DeskEditorWidgets&);
        int away, further, released;
        std::function<void(const DeskProject& screen, const DeskProject& files)> check;
    };
    // Two releases per slider: back to the start, or back to `away`. Either way the screen ends up
    // different from the files, which hold `further`.
    const Slider sliders[] = {
        {"the speed slider, back to the start", [](const DeskEditorWidgets& w) { return w.speedSlider; }, 150,
         160, 100,
         [](const DeskProject& screen, const DeskProject& files) {
             EXPECT_EQ(screen.speed, 1.0);
             EXPECT_EQ(files.speed, 1.6);
         }},
        {"the speed slider, back to where the save left the engine",
         [](const DeskEditorWidgets& w) { return w.speedSlider; }, 150, 160, 150,
         [](const DeskProject& screen, const DeskProject& files) {
             EXPECT_EQ(screen.speed, 1.5);
             EXPECT_EQ(files.speed, 1.6);
         }},
        {"the key slider, back to the start", [](const DeskEditorWidgets& w) { return w.transposeSlider; }, 2,
         3, 0,
         [](const DeskProject& screen, const DeskProject& files) {
             EXPECT_EQ(screen.transpose, 0);
             EXPECT_EQ(files.transpose, 3);
         }},
        {"the key slider, back to where the save left the engine",
         [](const DeskEditorWidgets& w) { return w.transposeSlider; }, 2, 3, 2,
         [](const DeskProject& screen, const DeskProject& files) {
             EXPECT_EQ(screen.transpose, 2);
             EXPECT_EQ(files.transpose, 3);
         }},
    };
    // The slider rows are turned into holds. Each lambda copies its Slider, since `s` is a loop
    // reference that does not outlive the iteration.
    std::vector<Hold> all(std::begin(holds), std::end(holds));
    for (const Slider& s : sliders) {
        all.push_back(Hold{
            s.what,
            [this, s] {
                QSlider* slider = s.slider(screen().widgets());
                // setSliderDown(true) plays a held slider; only setSliderDown(false) in `end`
                // plays the release.
                slider->setSliderDown(true);
                slider->setSliderPosition(s.away);
            },
            [this, s] { s.slider(screen().widgets())->setSliderPosition(s.further); },
            [this, s] {
                QSlider* slider = s.slider(screen().widgets());
                slider->setSliderPosition(s.released);
                slider->setSliderDown(false);
                settle();
            },
            s.check,
        });
    }
    for (const bool inPlace : {true, false}) {
        for (const Hold& hold : all) {
            SCOPED_TRACE(std::string(inPlace ? "in place, " : "as a new folder, ") + hold.what);
            HeldPicker picker;
            environment.fileDialogs = &picker;
            QTemporaryDir temp;
            const QString folder = copySongFolder(temp);
            const QString out = temp.filePath("out");
            QDir().mkpath(out);
            open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
            // The project opens clean, so the final dirty state comes only from the release.
            ASSERT_FALSE(state().session->dirty());
            shell.snackBars().removeAll();
            hold.begin();
            if (inPlace) {
                // Ctrl+S goes to the roll while the note or slider is still held.
                QTest::keyClick(roll(), Qt::Key_S, Qt::ControlModifier);
                settle();
                ASSERT_EQ(modalTitle(), "Перезаписать файлы песни?");
                // The control moves on while the question is up, so the save takes the later
                // value.
                hold.duringQuestion();
                // From the keyboard: the mouse stays down on the note or the slider.
                ThemedButton* overwrite = nullptr;
                for (ThemedButton* button : topModal()->findChildren<ThemedButton*>())
                    if (button->text() == "Перезаписать")
                        overwrite = button;
                ASSERT_NE(overwrite, nullptr);
                // click() answers the question without any mouse press.
                overwrite->click();
            } else {
                picker.answer(out);
                trigger("Сохранить как папку…");
                // The save-as is stopped at its folder picker before the control moves on.
                ASSERT_TRUE(waitUntil([&picker] { return picker.held; }));
                hold.duringQuestion();
                // Releasing the picker lets the save copy the tracks and take the project, with
                // the moved value in it.
                picker.gate->complete(true);
            }
            ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Сохранено: "); }));
            // The release comes only after the save has ended, and takes the value back on screen
            // only.
            hold.end();
            // No markEdited here, so the new folder's name has no "!".
            const QString written = inPlace ? folder : out + "/Ночной хор - Звёзды";
            hold.check(project(), DeskProject::open(written + "/project.json"));
            // The screen now differs from the files, so the session must be dirty.
            EXPECT_TRUE(state().session->dirty());
            shell.navigator().pop();
            settle();
        }
    }
}

// Every way of leaving waits for a save under way, also with nothing unsaved and after "Уйти без
// сохранения": the folder a save as a new folder makes is whole when the editor goes.
TEST_F(HeldWriteTest, everyLeaveWaitsForASaveUnderWayAndTheFolderIsWholeWhenItGoes) {
    // Each road has a way to start leaving and a test for "gone": the hook answered exit, the
    // project.json picker was asked, or the program ended once.
    struct Road {
        const char* what;
        std::function<void(std::optional<ExitAnswer>&)> leave;
        std::function<bool(const std::optional<ExitAnswer>&)> gone;
    };
    // The roads are run with nothing unsaved and with an edit made mid-save and then dropped. None
    // may finish while the save is held.
    const Road roads[] = {
        {"the window's close",
         [this](std::optional<ExitAnswer>& answer) { startDetached(record(hook()->ask(), &answer)); },
         [](const std::optional<ExitAnswer>& answer) { return answer == std::optional(ExitAnswer::exit); }},
        {"Открыть проект…", [this](std::optional<ExitAnswer>&) { trigger("Открыть проект…"); },
         [this](const std::optional<ExitAnswer>&) {
             return dialogs.asked.contains("Выбери файл project.json");
         }},
        {"Выход", [this](std::optional<ExitAnswer>&) { trigger("Выход"); },
         [this](const std::optional<ExitAnswer>&) { return endings == 1; }},
    };
    // Each answer outlives its row: a hook asked in a row that failed may still answer later.
    std::vector<std::unique_ptr<std::optional<ExitAnswer>>> answers;
    for (const Road& road : roads) {
        for (const bool dirty : {false, true}) {
            SCOPED_TRACE(std::string(road.what) + (dirty ? ", edits dropped" : ", nothing unsaved"));
            holdAgain();
            // Reset per row, because the "Выход" road tests for exactly one ending.
            endings = 0;
            dialogs.asked.clear();
            QTemporaryDir temp;
            const QString out = temp.filePath("out");
            QDir().mkpath(out);
            const QString folder = copySongFolder(temp);
            open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
            dialogs.answer(out);
            trigger("Сохранить как папку…");
            waitForTheHeldWrite();
            if (dirty)
                state().session->changed(); // an edit made while the save runs stays unsaved
            std::optional<ExitAnswer>& answer =
                *answers.emplace_back(std::make_unique<std::optional<ExitAnswer>>());
            road.leave(answer);
            settle();
            if (dirty)
                pressModal("Уйти без сохранения");
            // With the write held, no road has finished leaving yet.
            EXPECT_FALSE(road.gone(answer)) << "left during the save";

            letTheWritesGo();
            ASSERT_TRUE(waitUntil([&] { return road.gone(answer); }));
            // Once the road has gone, the new folder holds every song file, project.json and both
            // audio copies.
            EXPECT_EQ(project().dir, out + "/Ночной хор - Звёзды");
            expectWholeFolder(out + "/Ночной хор - Звёзды", true);
        }
    }
}

// "Сохранить и уйти" while a save as a new folder runs waits for it. What it left unsaved goes
// into the folder it has just written with no second question, unless someone else wrote there
// meanwhile; then the question says so.
TEST_F(HeldSaveTest, leavingBySavingAfterASaveAsSavesWhatItLeftIntoThatFolderWithoutAskingAgain) {
    // Rows: nobody else writes the new folder, or something writes its project.json while the
    // save-as is held. Only the second row must ask again.
    for (const bool writtenElsewhere : {false, true}) {
        SCOPED_TRACE(writtenElsewhere ? "a second window wrote the new folder meanwhile"
                                      : "nobody else wrote there");
        QTemporaryDir temp;
        const QString out = temp.filePath("out");
        QDir().mkpath(out);
        const QString folder = copySongFolder(temp);
        open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
        markEdited();
        // A new gate per row, since the held engine consumes `hold` on one call and a completion
        // opens only once.
        gate = std::make_shared<detail::Completion<bool>>();
        heldEngine().hold = gate;
        dialogs.answer(out);
        trigger("Сохранить как папку…");
        ASSERT_TRUE(waitUntil([this] { return heldEngine().held; }));
        // The folder the save-as writes: the name from the song fixture plus the typed "!".
        const QString written = out + "/Ночной хор - Звёзды!";
        // An edit while the engine takes the copied tracks: the save-as leaves it unsaved.
        screen().state().selection.selectOnly(project().sortedNotes()[0]);
        // A right arrow on the first note moves it to tick 120 after the save-as took the project,
        // so the save-as leaves that edit unsaved.
        roll()->setFocus();
        QTest::keyClick(roll(), Qt::Key_Right);
        if (writtenElsewhere)
            writeAll(written + "/project.json", "{}");

        std::optional<ExitAnswer> answer;
        auto asking = record(hook()->ask(), &answer);
        settle();
        pressModal("Сохранить и уйти");
        // The leave waits for the held save-as; only after the gate opens does it save the
        // remaining edit.
        letTheSaveGo();
        if (writtenElsewhere) {
            // Only in this row a question follows, naming project.json as changed on disk.
            ASSERT_TRUE(waitUntil([this] { return !modalTitle().isEmpty(); }));
            EXPECT_EQ(modalTitle(), "Перезаписать файлы песни?");
            EXPECT_TRUE(modalBody().contains(
                "\n\nС тех пор как это окно их открыло или сохранило, на диске изменились: project.json.\n"));
            pressModal("Перезаписать");
        }
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, ExitAnswer::exit);
        EXPECT_EQ(topModal(), nullptr);
        EXPECT_FALSE(state().session->dirty());
        // The remaining edit went into the folder the save-as made: the note is at tick 120.
        EXPECT_EQ(DeskProject::open(written + "/project.json").sortedNotes()[0]->startTick, 120);
        shell.navigator().pop();
        settle();
    }
}

// A save commits what the toolbar's fields hold, typed and not confirmed, as a trial does: the
// file holds it and nothing stays unsaved; a typed tempo is one undo step with a new guide.
TEST_F(FlowsTest, aSaveTakesWhatTheFieldsHoldAsTheTrialDoes) {
    // Each row gives the field, the text typed without Enter, a check of the saved project.json,
    // the undo steps the save leaves, and whether a new guide was scheduled.
    struct Field {
        const char* what;
        DeskField* (*field)(const DeskEditorWidgets&);
        const char* typed;
        std::function<void(const DeskProject&)> check;
        int steps;
        bool newGuide;
    };
    // As the rows expect, offset and BPM each leave one undo step; speed and key leave none. Key
    // and BPM schedule a new guide.
    const Field fields[] = {
        {"Сдвиг нот", [](const DeskEditorWidgets& w) { return w.offset; }, "300",
         [](const DeskProject& p) { EXPECT_EQ(p.offsetMs, 300); }, 1, false},
        {"the speed", [](const DeskEditorWidgets& w) { return w.speed; }, "0.75",
         [](const DeskProject& p) { EXPECT_EQ(p.speed, 0.75); }, 0, false},
        {"the key", [](const DeskEditorWidgets& w) { return w.transpose; }, "3",
         [](const DeskProject& p) { EXPECT_EQ(p.transpose, 3); }, 0, true},
        {"BPM", [](const DeskEditorWidgets& w) { return w.bpm; }, "140",
         [](const DeskProject& p) { EXPECT_EQ(p.bpm, 140); }, 1, true},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.what);
        QTemporaryDir temp;
        const QString folder = copySongFolder(temp);
        open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
        shell.snackBars().removeAll();
        QLineEdit* edit = f.field(screen().widgets())->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, f.typed);
        // Guide schedulings counted before the save, so only those the save causes are compared
        // below.
        const int guides = static_cast<int>(engine().calls.count("scheduleGuide"));
        // Ctrl+S goes to the line edit itself, with the typed text still unconfirmed.
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        settle();
        pressModal("Перезаписать");
        ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Сохранено: "); }));
        f.check(DeskProject::open(folder + "/project.json"));
        EXPECT_FALSE(state().session->dirty());
        EXPECT_EQ(undoSteps(), f.steps);
        EXPECT_EQ(engine().calls.count("scheduleGuide") > guides, f.newGuide);
    }
}

// Two windows on one project: a save in place says which files the other one wrote since.
TEST_F(FlowsTest, theSaveQuestionNamesTheFilesAnotherWindowWroteMeanwhile) {
    // A second project object on the same folder plays another window and saves first, so this
    // window's question must name the files changed since it opened them.
    QTemporaryDir temp;
    const QString folder = copySongFolder(temp);
    open(std::make_shared<DeskProject>(DeskProject::openFolder(folder)));
    DeskProject other = DeskProject::openFolder(folder);
    other.notes.removeLast();
    // The other copy loses its last note and writes all four files.
    kiv::testing::waitFor(other.saveInPlace());

    const QString line = "С тех пор как это окно их открыло или сохранило, на диске изменились: ";
    click(screen().widgets().save);
    // All four written files are named, in this order, ending with a full stop and a line break.
    EXPECT_TRUE(
        modalBody().contains("\n\n" + line + "zvezda.mid, zvezda.txt, zvezdachart.txt, project.json.\n"))
        << modalBody().toStdString();
    pressModal("Перезаписать");
    ASSERT_TRUE(waitUntil([this] { return snackText().startsWith("Сохранено: "); }));
    // This window wrote them last.
    click(screen().widgets().save);
    EXPECT_EQ(modalTitle(), "Перезаписать файлы песни?");
    // After this window's own save it is the last writer, so the next question no longer carries
    // the line.
    EXPECT_FALSE(modalBody().contains(line));
    pressModal("Отмена");
}

// Two bad files, one plain text and one valid MIDI cut short by 7 bytes, must each leave the
// project and undo history unchanged. The fixture MIDI then replaces notes and tempo as one undo
// step.
TEST_F(FlowsTest, aMidiFileReplacesNotesAndTempoInOneStepAndAnythingElseChangesNothing) {
    QTemporaryDir temp;
    const QString midi = QStringLiteral(KIV_FIXTURES_DIR "/songfolder/zvezda.mid");
    const QByteArray bytes = readAll(midi);
    const QString text = temp.filePath("text.mid");
    writeAll(text, "MIDI? no, a shopping list\n");
    const QString cut = temp.filePath("cut.mid");
    writeAll(cut, bytes.left(bytes.size() - 7));
    // Two notes at ticks 0 and 480; the snapshot below restores this exact state after the undo.
    open({note(60, 0, 480), note(62, 480, 480)});
    const DeskSnapshot before = DeskSnapshot::of(project());

    struct Case {
        QString path;
        QString snack;
    };
    // The plain text fails on its missing MThd header; the cut file fails on its final event.
    const Case failures[] = {
        {text, "Не удалось разобрать MIDI: Не MIDI-файл (нет заголовка MThd)"},
        {cut, "Не удалось разобрать MIDI: MIDI-файл «" + cut + "» оборван: данные кончаются посреди события"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path.toStdString());
        dialogs.answer(c.path);
        click(screen().widgets().importMidi);
        EXPECT_EQ(snackText(), c.snack);
        EXPECT_TRUE(DeskSnapshot::of(project()).sameAs(before));
        EXPECT_EQ(undoSteps(), 0);
    }
    EXPECT_EQ(dialogs.asked.last(), "Импорт MIDI");
    // The import picker offers only the "mid" and "midi" extensions.
    EXPECT_EQ(dialogs.offeredExtensions, QStringList({"mid", "midi"}));

    // A selection made before the import must be cleared by it.
    screen().state().selection.selectOnly(project().notes[0]);
    dialogs.answer(midi);
    trigger("Импорт MIDI…");
    const ParsedSong parsed = MidiParser::parse(bytes);
    ASSERT_EQ(project().notes.size(), parsed.notes.size());
    // The notice gives the count of imported notes, from the same parser run on the same bytes.
    EXPECT_EQ(snackText(), QString("Импортировано нот: %1").arg(parsed.notes.size()));
    EXPECT_DOUBLE_EQ(project().bpm, 100);
    // The field shows the imported 100 BPM with two decimals.
    EXPECT_EQ(screen().widgets().bpm->text(), "100.00");
    EXPECT_TRUE(state().selection.isEmpty());
    EXPECT_EQ(undoSteps(), 1);
    // The import's last engine call schedules a new guide for the new notes and tempo.
    EXPECT_EQ(engine().calls.last(), "scheduleGuide");
    trigger("Отменить");
    // One undo brings back the state before the import, notes and tempo together.
    EXPECT_TRUE(DeskSnapshot::of(project()).sameAs(before));
}

class TrialTest : public FlowsTest {
protected:
    // Stands in for the trial flows. prepareTrial records its arguments and throws when `failure`
    // is set; otherwise it clamps the speed to 0.1–1.5, so 1.8 becomes 1.5, and passes on the
    // notices. openTrial stays open until closeTrial. sendToPhone only counts calls.
    TrialTest() {
        environment.prepareTrial = [this](const DeskProject& project, int transpose, double speed) {
            prepared << QString("bpm %1 key %2 speed %3").arg(project.bpm).arg(transpose).arg(speed);
            if (failure)
                throw FormatException(*failure);
            DeskTrial trial;
            trial.speed = std::clamp(speed, 0.1, 1.5);
            trial.requestedSpeed = speed;
            trial.transpose = transpose;
            trial.lostNotes = lostNotes;
            trial.backingNote = backingNote;
            return trial;
        };
        environment.openTrial = [this](QWidget*, DeskTrial) -> QCoro::Task<void> {
            ++opened;
            // A new gate for each opened trial, so closeTrial completes the latest one.
            gate = std::make_shared<detail::Completion<bool>>();
            return waitForGate(gate);
        };
        environment.sendToPhone = [this](QWidget*, std::shared_ptr<DeskProject>) -> QCoro::Task<void> {
            ++sent;
            co_return;
        };
    }
    void closeTrial() {
        gate->complete(true);
        settle();
    }
    // Sent to the focused widget, so the shortcut works from wherever the focus is.
    void ctrlT() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::ControlModifier);
        settle();
    }

    QStringList prepared;
    // Unset by default; a test sets them before starting a trial.
    std::optional<QString> failure, lostNotes, backingNote;
    int opened = 0;
    int sent = 0;
    std::shared_ptr<detail::Completion<bool>> gate;
};

// The unconfirmed tempo is committed when the trial starts, as one undo step. A second Ctrl+T
// while the trial is open prepares and opens nothing.
TEST_F(TrialTest, aTypedTempoCountsAsOneStepAndASecondCtrlTOpensNoSecondTrial) {
    open({note(60, 0, 480)});
    QLineEdit* bpm = screen().widgets().bpm->lineEdit();
    bpm->setFocus();
    bpm->selectAll();
    QTest::keyClicks(bpm, "100"); // not confirmed with Enter
    // The engine is playing at position 0.3 when the trial starts; the trial pauses it.
    engine().position = 0.3;
    QCoro::Task<void> playing = engine().play();
    (void)playing;
    ctrlT();
    ctrlT();
    EXPECT_EQ(opened, 1);
    // Prepared once, with the typed BPM 100, key 0 and speed 1.
    EXPECT_EQ(prepared, QStringList({"bpm 100 key 0 speed 1"}));
    EXPECT_DOUBLE_EQ(project().bpm, 100);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_FALSE(engine().playing());                // paused, the cursor where the sound stopped
    // 0.3 / 0.125 = 2.4 cells.
    EXPECT_DOUBLE_EQ(state().playhead, 0.3 / 0.125); // in cells of the tempo it played at, 120
    EXPECT_EQ(snackText(), "");                      // no notices: the bars are cleared

    // A send waits for no trial: it is refused while one is open.
    click(screen().widgets().send);
    // While the trial is open, the send is not started.
    EXPECT_EQ(sent, 0);
    closeTrial();
    // Closing the trial clears the busy flag and returns the focus to the roll; the send then goes
    // through once.
    EXPECT_FALSE(state().trialBusy);
    EXPECT_TRUE(roll()->hasFocus());
    click(screen().widgets().send);
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(roll()->hasFocus());
}

// Three notices in one snack, joined by line breaks: the lost notes, the speed capped from ×1,80
// to ×1,50, and the backing track. They are shown for 5 s. A failed preparation is shown as long
// and opens no trial.
TEST_F(TrialTest, theNoticesComeInOneBarAndAFailureIsToldForFiveSeconds) {
    auto project = std::make_shared<DeskProject>();
    // 1.8 is above the fake's 1.5 cap, which brings the speed notice.
    project->speed = 1.8;
    project->notes = {note(60, 0, 480)};
    lostNotes = "Телефон не прочтёт 1 ноту: такт 1";
    backingNote = "Пробный заход играет минусом одну дорожку — «Минус»; другую можно выбрать в плеере";
    open(project);
    click(screen().widgets().test);
    EXPECT_EQ(snackText(),
              "Телефон не прочтёт 1 ноту: такт 1\nПробный заход идёт в темпе ×1,50, а не ×1,80: быстрее "
              "плеер не играет\nПробный заход играет минусом одну дорожку — «Минус»; другую можно "
              "выбрать в плеере");
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(5));
    closeTrial();

    failure = "все ноты короче 20 мс, а такие телефон пропускает — сделай их длиннее";
    trigger("Протестировать (спеть партию)");
    EXPECT_EQ(snackText(),
              "Не удалось подготовить пробный заход: все ноты короче 20 мс, а такие телефон пропускает — "
              "сделай их длиннее");
    EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(5));
    // The failure opened no second trial, cleared the busy flag and left the focus on the roll.
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(state().trialBusy);
    EXPECT_TRUE(roll()->hasFocus());
}

// An editor with no notes refuses both the trial and the send with a 2 s notice, and neither flow
// is called.
TEST_F(TrialTest, withoutNotesTheTrialAndTheSendAskForNotesFirst) {
    open();
    for (const char* label : {"Протестировать (спеть партию)", "Отправить на телефон (.kiv)…"}) {
        SCOPED_TRACE(label);
        shell.snackBars().removeAll();
        trigger(label);
        EXPECT_EQ(snackText(), "Сначала добавь ноты: двойной щелчок по пустому месту сетки");
        EXPECT_EQ(shell.snackBars().duration(), std::chrono::seconds(2));
    }
    EXPECT_EQ(opened + sent, 0);
}

// FlowsTest, unlike TrialTest, sets no trial or send flows here. Their buttons and menu items stay
// disabled while saving and import stay enabled.
TEST_F(FlowsTest, theTrialAndTheSendStayDisabledWithoutTheirFlows) {
    open({note(60, 0, 480)});
    EXPECT_FALSE(screen().widgets().test->isEnabled());
    EXPECT_FALSE(screen().widgets().send->isEnabled());
    EXPECT_FALSE(screen().widgets().menuBar->item("Протестировать (спеть партию)")->isEnabled());
    EXPECT_FALSE(screen().widgets().menuBar->item("Отправить на телефон (.kiv)…")->isEnabled());
    for (const char* label : {"Сохранить проект", "Сохранить как папку…", "Импорт MIDI…"})
        EXPECT_TRUE(screen().widgets().menuBar->item(label)->isEnabled()) << label;
    EXPECT_TRUE(screen().widgets().save->isEnabled());
    EXPECT_TRUE(screen().widgets().importMidi->isEnabled());
}

} // namespace
} // namespace kiv
