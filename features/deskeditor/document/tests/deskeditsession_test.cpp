// The edit session: which edits count as unsaved and as undo steps, gestures that change nothing,
// and saves that mark saved only what they wrote.
#include "features/deskeditor/document/deskeditsession.h"
#include "features/deskeditor/document/tests/deskfixtures.h"
#include "testsupport/wait.h"

#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace kiv {
namespace {

using namespace kiv::testing;

std::shared_ptr<DeskProject> projectWith(DeskNotes notes) {
    auto project = std::make_shared<DeskProject>();
    project->notes = std::move(notes);
    return project;
}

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

TEST(DeskEditSession, anEditWhileTheFilesAreWrittenStaysUnsaved) {
    QTemporaryDir temp;
    auto project = projectWith({note(60, 0, 480)});
    project->dir = temp.path();
    project->fileStem = QStringLiteral("song");
    DeskEditSession session(project);
    session.changed();

    // The writer holds the save on the pool until the event loop has made an edit.
    std::atomic<bool> edited = false;
    const DeskFileWriter waitForTheEdit = [&](const QString& path, const QByteArray& bytes) {
        for (int i = 0; i < 4000 && !edited; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        deskWriteFileReplacing(path, bytes);
    };
    const std::uint64_t taken = session.revision();
    QCoro::Task<DeskSaved> saving = session.saveInPlace(waitForTheEdit);
    QTimer::singleShot(0, [&] {
        session.record();
        project->notes[0]->midi = 67;
        edited = true;
    });
    const DeskSaved saved = kiv::testing::waitFor(std::move(saving));
    ASSERT_TRUE(edited);
    EXPECT_EQ(saved.projectJson, temp.filePath(QStringLiteral("project.json")));
    EXPECT_EQ(saved.revision, taken);
    session.markSaved(saved.revision);
    EXPECT_TRUE(session.dirty());
    const DeskProject written = DeskProject::open(saved.projectJson);
    EXPECT_EQ(written.notes[0]->midi, 60);
}

} // namespace
} // namespace kiv
