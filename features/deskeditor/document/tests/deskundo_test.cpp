/*
 * Tests DeskUndoHistory and DeskSnapshot. push records a snapshot unless it equals the newest,
 * clears redo, and keeps at most 200 steps. undo and redo each hand back a stored step while
 * storing the state passed in on the other side, and takeBackSince removes the steps recorded
 * after a mark. DeskSnapshot::of copies note values, and restoreInto puts them back as new note
 * objects, leaving speed, transpose and tracks alone.
 */
#include "features/deskeditor/document/deskundo.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Snapshots that differ only by offset, each with one note, so pushes of different offsets are
// never equal.
DeskSnapshot withOffset(int offsetMs) {
    DeskProject project;
    project.offsetMs = offsetMs;
    project.notes.append(std::make_shared<DeskNote>(DeskNote::atCell(60, 2)));
    return DeskSnapshot::of(project);
}

TEST(DeskUndoHistory, skipsASnapshotEqualToTheNewestAndOtherwiseEmptiesRedo) {
    DeskUndoHistory history;
    EXPECT_TRUE(history.push(withOffset(0)));
    // Equal to the newest, so it returns false and nothing is stored.
    EXPECT_FALSE(history.push(withOffset(0)));
    EXPECT_EQ(history.undoSteps().size(), 1);
    EXPECT_TRUE(history.push(withOffset(10)));
    EXPECT_EQ(history.undoSteps().size(), 2);
    EXPECT_TRUE(history.redoSteps().isEmpty());
}

TEST(DeskUndoHistory, keepsTheNewest200Steps) {
    DeskUndoHistory history;
    // Offsets 0 to 200 make 201 steps; the oldest, 0, falls off.
    for (int i = 0; i < 201; ++i)
        history.push(withOffset(i));
    ASSERT_EQ(history.undoSteps().size(), 200);
    EXPECT_EQ(history.undoSteps().first().offsetMs, 1);
    EXPECT_EQ(history.undoSteps().last().offsetMs, 200);
}

// A mark names the steps recorded after it, whatever the cap drops from the old end meanwhile, and
// a redo brings its step back as one recorded after the marks taken before it.
TEST(DeskUndoHistory, takesBackTheStepsRecordedSinceAMarkEvenAfterTheCapDroppedOldOnes) {
    DeskUndoHistory history;
    for (int i = 0; i < 200; ++i)
        history.push(withOffset(i));
    const std::uint64_t mark = history.mark();
    for (int i = 200; i < 203; ++i)
        history.push(withOffset(i));
    ASSERT_EQ(history.undoSteps().first().offsetMs, 3);
    // The three pushes past the cap dropped offsets 0, 1 and 2, yet taking back since the mark
    // still removes exactly the three newer steps, leaving 3 to 199.
    history.takeBackSince(mark);
    ASSERT_EQ(history.undoSteps().size(), 197);
    EXPECT_EQ(history.undoSteps().last().offsetMs, 199);

    // Undo hands back 199 and stores 500 for redo.
    ASSERT_TRUE(history.undo(withOffset(500)));
    const std::uint64_t beforeRedo = history.mark();
    // Redo hands back 500 and stores 199 as a new step after beforeRedo, so taking back since that
    // mark removes it and leaves 198 newest.
    ASSERT_TRUE(history.redo(withOffset(199)));
    history.takeBackSince(beforeRedo);
    EXPECT_EQ(history.undoSteps().last().offsetMs, 198);
    EXPECT_EQ(history.redoSteps().size(), 0);
}

TEST(DeskUndoHistory, undoAndRedoTradeTheNewestStepForTheCurrentState) {
    DeskUndoHistory history;
    EXPECT_FALSE(history.undo(withOffset(0)));
    history.push(withOffset(1));
    history.push(withOffset(2));
    // Undo with state 3 returns 2 and moves 3 to redo, leaving only 1 to undo.
    const std::optional<DeskSnapshot> undone = history.undo(withOffset(3));
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->offsetMs, 2);
    ASSERT_EQ(history.redoSteps().size(), 1);
    EXPECT_EQ(history.redoSteps().last().offsetMs, 3);
    // Redo returns 3 and puts 2 back, so the undo list has two steps again and redo is empty.
    const std::optional<DeskSnapshot> redone = history.redo(withOffset(2));
    ASSERT_TRUE(redone);
    EXPECT_EQ(redone->offsetMs, 3);
    EXPECT_EQ(history.undoSteps().size(), 2);
    EXPECT_FALSE(history.redo(withOffset(3)));
}

TEST(DeskSnapshot, restoresFreshNoteObjectsAndLeavesSpeedKeyAndTracks) {
    DeskProject project;
    project.notes.append(std::make_shared<DeskNote>(DeskNote::atCell(60, 0)));
    project.title = "Звезда";
    const DeskSnapshot before = DeskSnapshot::of(project);
    const std::shared_ptr<DeskNote> old = project.notes[0];
    project.title = "Другая";
    project.speed = 1.5;
    project.transpose = 3;
    project.tracks.append(std::make_shared<DeskTrack>());
    // Title and notes go back to the snapshot; speed 1.5, transpose 3 and the added track stay.
    before.restoreInto(project);
    EXPECT_TRUE(DeskSnapshot::of(project).sameAs(before));
    // The restored note is an equal value in a new object.
    EXPECT_NE(project.notes[0], old);
    EXPECT_EQ(project.speed, 1.5);
    EXPECT_EQ(project.transpose, 3);
    EXPECT_EQ(project.tracks.size(), 1);
}

TEST(DeskSnapshot, copiesNoteValuesSoLaterEditsNeverReachIt) {
    DeskProject project;
    project.notes.append(std::make_shared<DeskNote>(DeskNote::atCell(60, 0)));
    const DeskSnapshot before = DeskSnapshot::of(project);
    project.notes[0]->midi = 62;
    // The snapshot holds note values, so changing the project's note leaves it at 60.
    EXPECT_EQ(before.notes[0].midi, 60);
    EXPECT_FALSE(before.sameAs(DeskSnapshot::of(project)));
}

} // namespace
} // namespace kiv
