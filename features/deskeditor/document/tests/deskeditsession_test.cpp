// The edit session: which edits count as unsaved and as undo steps, gestures that change nothing,
// and saves that mark saved only what they wrote.
#include "features/deskeditor/document/deskeditsession.h"
#include "features/deskeditor/document/tests/deskfixtures.h"
#include "testsupport/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kiv {
namespace {

using namespace kiv::testing;

std::shared_ptr<DeskProject> projectWith(DeskNotes notes) {
    auto project = std::make_shared<DeskProject>();
    project->notes = std::move(notes);
    return project;
}

// Both saves, each of a project whose folder is temp/song: in place there, or as a new folder
// beside it.
struct Save {
    const char* what;
    std::function<QCoro::Task<DeskSaved>(DeskEditSession&, const QString& folder, DeskFileWriter)> start;
    const char* written; // project.json, relative to the temporary folder
};
const Save kSaves[] = {
    {"in place",
     [](DeskEditSession& session, const QString&, DeskFileWriter write) {
         return session.saveInPlace(std::move(write));
     },
     "song/project.json"},
    {"as a new folder",
     [](DeskEditSession& session, const QString& folder, DeskFileWriter write) {
         return session.saveTo(folder, std::move(write));
     },
     "Новый проект/project.json"},
};

TEST(DeskEditSession, everyEditCountsAsUnsavedAndOnlyASaveOfTheNewestRevisionClearsIt) {
    DeskEditSession session(projectWith({note(60, 0, 480)}));
    EXPECT_FALSE(session.dirty());

    struct Step {
        const char* what;
        std::function<void()> edit;
        int undoSteps;
    };
    const Step steps[] = {
        {"an edit undo covers",
         [&] {
             session.record();
             session.project().notes[0]->midi = 62;
         },
         1},
        {"one undo does not cover", [&] { session.changed(); }, 1},
        {"undo", [&] { EXPECT_TRUE(session.undo()); }, 0},
        {"redo", [&] { EXPECT_TRUE(session.redo()); }, 1},
        // A step equal to the newest one is not recorded again, but the edit still counts.
        {"an edit that changed nothing",
         [&] {
             EXPECT_TRUE(session.record());
             EXPECT_FALSE(session.record());
         },
         2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        session.markSaved(session.revision());
        ASSERT_FALSE(session.dirty());
        const std::uint64_t before = session.revision();
        step.edit();
        EXPECT_TRUE(session.dirty());
        EXPECT_EQ(session.history().undoSteps().size(), step.undoSteps);
        session.markSaved(before); // a save that took the project before this edit
        EXPECT_TRUE(session.dirty());
    }
    EXPECT_EQ(session.project().notes[0]->midi, 62);
}

TEST(DeskEditSession, aGestureIsOneStepWhenItChangedSomethingAndNoneOtherwise) {
    const auto moved = note(60, 0, 480);
    DeskEditSession session(projectWith({moved}));
    session.record();
    moved->midi = 64;
    ASSERT_TRUE(session.undo()); // a redo step, to see what a gesture does with it
    const auto& notes = session.project().notes;
    const std::uint64_t before = session.revision();

    session.beginGesture();
    EXPECT_FALSE(session.endGesture());
    EXPECT_EQ(session.revision(), before);
    EXPECT_TRUE(session.history().undoSteps().isEmpty());
    EXPECT_TRUE(session.history().redoSteps().isEmpty()) << "the press emptied the redo steps";

    session.beginGesture();
    notes[0]->startTick = 240;
    notes[0]->startTick = 0; // dragged away and back
    EXPECT_FALSE(session.endGesture());
    EXPECT_EQ(session.revision(), before);
    EXPECT_TRUE(session.history().undoSteps().isEmpty());

    session.beginGesture();
    notes[0]->durationTicks = 600;
    EXPECT_TRUE(session.endGesture());
    EXPECT_EQ(session.revision(), before + 1);
    ASSERT_EQ(session.history().undoSteps().size(), 1);
    EXPECT_EQ(session.history().undoSteps()[0].notes[0].durationTicks, 480);

    // An undo in the middle ends the gesture: its release changes nothing more.
    session.beginGesture();
    notes[0]->durationTicks = 720;
    ASSERT_TRUE(session.undo());
    EXPECT_FALSE(session.endGesture());
    EXPECT_EQ(session.project().notes[0]->durationTicks, 600);
}

// Both saves mark saved the revision they took for their files, not the one in force when they
// end: an edit made while the files are written stays unsaved.
TEST(DeskEditSession, anEditWhileTheFilesAreWrittenStaysUnsaved) {
    for (const Save& save : kSaves) {
        SCOPED_TRACE(save.what);
        QTemporaryDir temp;
        auto project = projectWith({note(60, 0, 480)});
        project->dir = temp.filePath(QStringLiteral("song"));
        project->fileStem = QStringLiteral("song");
        QDir().mkpath(*project->dir);
        DeskEditSession session(project);
        session.changed();

        // The first write asks the event loop for an edit and holds the save on the pool until it
        // is made: the save has taken the project by then, a save as a new folder after its copies.
        std::atomic<bool> asked = false, edited = false;
        const auto edit = [&] {
            session.record();
            project->notes[0]->midi = 67;
            edited = true;
        };
        const DeskFileWriter waitForTheEdit = [&](const QString& path, const QByteArray& bytes) {
            if (!asked.exchange(true))
                QMetaObject::invokeMethod(qApp, edit, Qt::QueuedConnection);
            for (int i = 0; i < 4000 && !edited; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            deskWriteFileReplacing(path, bytes);
        };
        const std::uint64_t taken = session.revision();
        QCoro::Task<DeskSaved> saving = save.start(session, temp.path(), waitForTheEdit);
        const DeskSaved saved = kiv::testing::waitFor(std::move(saving));
        ASSERT_TRUE(edited);
        EXPECT_EQ(saved.projectJson, temp.filePath(QString::fromUtf8(save.written)));
        EXPECT_EQ(saved.revision, taken);
        session.markSaved(saved.revision);
        EXPECT_TRUE(session.dirty());
        const DeskProject written = DeskProject::open(saved.projectJson);
        EXPECT_EQ(written.notes[0]->midi, 60);
    }
}

// A note dragged or a slider held across a save: the files hold what the project showed at the
// take. A release that takes it back (or ends where it began) must then count as an edit, and
// one with no save in between must not.
TEST(DeskEditSession, aSaveTakenWhileAControlIsHeldMakesItsReleaseAnEdit) {
    struct Hold {
        const char* what;
        std::function<void(DeskEditSession&)> begin, away, back, end;
    };
    const Hold holds[] = {
        {"a note dragged away and back", [](DeskEditSession& s) { s.beginGesture(); },
         [](DeskEditSession& s) { s.project().notes[0]->startTick = 480; },
         [](DeskEditSession& s) { s.project().notes[0]->startTick = 0; },
         [](DeskEditSession& s) { EXPECT_FALSE(s.endGesture()); }},
        {"the speed slider dragged away and back", [](DeskEditSession& s) { s.beginHold(); },
         [](DeskEditSession& s) { s.project().speed = 1.5; },
         [](DeskEditSession& s) { s.project().speed = 1; }, [](DeskEditSession& s) { s.endHold(); }},
        {"the key slider dragged away and back", [](DeskEditSession& s) { s.beginHold(); },
         [](DeskEditSession& s) { s.project().transpose = 3; },
         [](DeskEditSession& s) { s.project().transpose = 0; }, [](DeskEditSession& s) { s.endHold(); }},
    };
    for (const Hold& hold : holds) {
        for (const Save& save : kSaves) {
            for (const bool saveBetween : {true, false}) {
                SCOPED_TRACE(std::string(hold.what) + ", " + save.what +
                             (saveBetween ? ", saved while held" : ", no save"));
                QTemporaryDir temp;
                auto project = projectWith({note(60, 0, 480)});
                project->dir = temp.filePath(QStringLiteral("song"));
                project->fileStem = QStringLiteral("song");
                QDir().mkpath(*project->dir);
                DeskEditSession session(project);
                hold.begin(session);
                hold.away(session);
                if (saveBetween) {
                    const DeskSaved saved =
                        kiv::testing::waitFor(save.start(session, temp.path(), deskWriteFileReplacing));
                    EXPECT_EQ(saved.projectJson, temp.filePath(QString::fromUtf8(save.written)));
                    session.markSaved(saved.revision);
                }
                hold.back(session);
                hold.end(session);
                EXPECT_EQ(session.dirty(), saveBetween);
                EXPECT_TRUE(session.history().undoSteps().isEmpty());
            }
        }
    }
}

// Arrow keys pressed while a note is held each push a step; the release makes the whole hold one
// step from the press, or none when it ends where it began, so that undo never lands on a state
// the user only passed through mid-drag.
TEST(DeskEditSession, stepsPushedDuringAGestureFoldIntoItsOwn) {
    struct Case {
        const char* what;
        bool stepBefore;                   // the history holds a step equal to the press's state
        std::vector<std::int64_t> through; // starts the drag and the nudges pass through
        std::int64_t released;
        qsizetype stepsAfter;
    };
    const Case cases[] = {
        {"dragged away, nudged back to the start", false, {1200, 1080}, 960, 0},
        {"dragged away, nudged elsewhere", false, {1200}, 1080, 1},
        {"the press found its state as the newest step, nudged back", true, {1200, 1080}, 960, 1},
        {"the press found its state as the newest step, nudged elsewhere", true, {1200}, 1080, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto held = note(60, 960, 480);
        DeskEditSession session(projectWith({held}));
        if (c.stepBefore)
            session.record();
        session.beginGesture();
        for (const std::int64_t start : c.through) {
            held->startTick = start; // dragged there, then an arrow key
            session.record();
        }
        held->startTick = c.released;
        EXPECT_EQ(session.endGesture(), c.released != 960);
        const QList<DeskSnapshot>& steps = session.history().undoSteps();
        ASSERT_EQ(steps.size(), c.stepsAfter);
        if (!steps.isEmpty()) {
            EXPECT_EQ(steps.last().notes[0].startTick, 960) << "undo goes back to the press";
        }
        EXPECT_TRUE(session.history().redoSteps().isEmpty());
    }
}

} // namespace
} // namespace kiv
