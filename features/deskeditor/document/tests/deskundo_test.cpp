#include "features/deskeditor/document/deskundo.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

DeskSnapshot withOffset(int offsetMs) {
    DeskProject project;
    project.offsetMs = offsetMs;
    project.notes.append(std::make_shared<DeskNote>(DeskNote::atCell(60, 2)));
    return DeskSnapshot::of(project);
}

TEST(DeskUndoHistory, skipsASnapshotEqualToTheNewestAndOtherwiseEmptiesRedo) {
    DeskUndoHistory history;
    EXPECT_TRUE(history.push(withOffset(0)));
    EXPECT_FALSE(history.push(withOffset(0)));
    EXPECT_EQ(history.undoSteps().size(), 1);
    EXPECT_TRUE(history.push(withOffset(10)));
    EXPECT_EQ(history.undoSteps().size(), 2);
    EXPECT_TRUE(history.redoSteps().isEmpty());
}

TEST(DeskUndoHistory, keepsTheNewest200Steps) {
    DeskUndoHistory history;
    for (int i = 0; i < 201; ++i) history.push(withOffset(i));
    ASSERT_EQ(history.undoSteps().size(), 200);
    EXPECT_EQ(history.undoSteps().first().offsetMs, 1);
    EXPECT_EQ(history.undoSteps().last().offsetMs, 200);
}

TEST(DeskSnapshot, copiesNoteValuesSoLaterEditsNeverReachIt) {
    DeskProject project;
    project.notes.append(std::make_shared<DeskNote>(DeskNote::atCell(60, 0)));
    const DeskSnapshot before = DeskSnapshot::of(project);
    project.notes[0]->midi = 62;
    EXPECT_EQ(before.notes[0].midi, 60);
    EXPECT_FALSE(before.sameAs(DeskSnapshot::of(project)));
}

} // namespace
} // namespace kiv
