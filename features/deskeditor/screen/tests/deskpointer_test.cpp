// The pointer on the editor's roll, driven through the real view with QTest on an injected
// clock: drawing, moving, resizing, band selection, deleting, the double-click rule, the wheel,
// zoom and the ruler.
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "rollfixture.h"

#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace kiv {
namespace {

using testing::note;

class PointerTest : public testing::RollTest {};

// Where a press lands on two notes of one row (a 480-tick note at cell 4 and a 30-tick one at
// cell 12) and in which gesture a drag of one cell to the right ends.
TEST_F(PointerTest, aPressNearAnEdgeResizesAndOneInsideMovesWithATolerancePerNoteWidth) {
    struct Case {
        const char* where;
        int note;
        double dx; // px from the note's start at 24 px a cell
        std::int64_t start, duration;
    };
    const Case cases[] = {
        // 96 px wide: a third is 32 px, held to 7.
        {"inside", 0, 48, 480 + 120, 480},
        {"7 px before the end", 0, 96 - 7, 480, 600},
        {"8 px before the end", 0, 96 - 8, 480 + 120, 480},
        {"on the start", 0, 1, 480 + 120, 360},
        {"7 px after the start", 0, 7, 480 + 120, 360},
        // 6 px wide: the tolerance is at least 3 px, so both edges apply and the right one wins.
        {"a short note's middle", 1, 3, 1440, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        open({note(64, 480, 480), note(64, 1440, 30)});
        const std::shared_ptr<DeskNote> target = project().notes[c.note];
        const QPointF from = at(64, target->startTick, c.dx);
        drag(from, from + QPointF(24, 0));
        EXPECT_EQ(target->startTick, c.start);
        EXPECT_EQ(target->durationTicks, c.duration);
        EXPECT_EQ(undoSteps(), 1);
        EXPECT_EQ(engine().calls.last(), "scheduleGuide"); // the new timing reaches the guide
        shell.navigator().pop();
        settle();
    }
}

TEST_F(PointerTest, ofTwoOverlappingNotesTheOneAddedLaterIsHitAndTheHoverCursorShowsEdges) {
    open({note(64, 0, 960), note(64, 240, 240)});
    const std::shared_ptr<DeskNote> later = project().notes[1];
    drag(at(64, 360), at(64, 360) + QPointF(48, 0));
    EXPECT_EQ(later->startTick, 480);
    EXPECT_EQ(project().notes[0]->startTick, 0);

    struct Hover {
        QPointF grid;
        Qt::CursorShape cursor;
    };
    const Hover hovers[] = {
        {at(64, 480, 24), Qt::ArrowCursor},   // inside the later note
        {at(64, 720, -2), Qt::SizeHorCursor}, // its right edge
        {at(64, 960, -3), Qt::SizeHorCursor}, // the first note's right edge, nothing on top there
        {at(65, 720, -2), Qt::ArrowCursor},   // another row
    };
    for (const Hover& h : hovers) {
        moveTo(h.grid);
        EXPECT_EQ(field()->cursor().shape(), h.cursor) << h.grid.x();
    }
}

// Two presses make a double click when they are less than 350 ms and less than 8 px apart. On
// empty grid the first press is a click that plays from the cell; the second draws a quarter note.
TEST_F(PointerTest, aDoubleClickOnEmptyGridDrawsASelectedQuarterNoteInOneUndoStep) {
    struct Case {
        std::int64_t afterMs;
        int dx, dy;
        bool draws;
    };
    const Case cases[] = {{349, 0, 0, true},  {350, 0, 0, false}, {100, 7, 0, true},
                          {100, 8, 0, false}, {0, 5, 6, true},    {0, 6, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.afterMs << " ms, " << c.dx << ", " << c.dy << " px");
        open();
        const QPointF first = at(70, 5 * 120, 10);
        press(first);
        release(first);
        EXPECT_DOUBLE_EQ(state().playhead, 5);
        EXPECT_TRUE(engine().playing());
        EXPECT_TRUE(screen().isTicking());
        EXPECT_EQ(seeks(), QStringList({"seek 0.625"}));

        const QPointF second = first + QPointF(c.dx, c.dy);
        press(second, Qt::LeftButton, c.afterMs);
        release(second);
        if (c.draws) {
            ASSERT_EQ(project().notes.size(), 1);
            const DeskNote& drawn = *project().notes[0];
            EXPECT_EQ(drawn, DeskNote::atCell(70, 5));
            EXPECT_EQ(drawn.durationTicks, 480);
            EXPECT_TRUE(state().selection.contains(project().notes[0]));
            EXPECT_EQ(undoSteps(), 1);
            EXPECT_TRUE(state().session->dirty());
        } else {
            EXPECT_TRUE(project().notes.isEmpty());
            EXPECT_EQ(undoSteps(), 0);
        }
        shell.navigator().pop();
        settle();
    }
}

TEST_F(PointerTest, aDoubleClickOnANoteSelectsItAloneAndDrawsNothing) {
    open({note(64, 0, 480), note(67, 480, 480)});
    screen().state().selection.add(project().notes[1]);
    press(at(64, 240));
    release(at(64, 240));
    press(at(64, 240), Qt::LeftButton, 200);
    release(at(64, 240));
    EXPECT_EQ(project().notes.size(), 2);
    EXPECT_EQ(state().selection.notes(), DeskNotes({project().notes[0]}));
    EXPECT_EQ(undoSteps(), 0); // the press that began a move and changed nothing took its step back
}

TEST_F(PointerTest, movingANoteOfTheSelectionMovesAllOfItAndEachStopsAtTickZeroOnItsOwn) {
    open({note(64, 240, 480), note(60, 960, 240), note(72, 1920, 480)});
    DeskEditorState& s = screen().state();
    s.selection.add(project().notes[0]);
    s.selection.add(project().notes[1]);
    screen().rebuild();
    // Press the second selected note, go two cells left and a row up, then five more cells left.
    const QPointF from = at(60, 1000);
    press(from);
    moveTo(from + QPointF(-2 * 24, -16));
    EXPECT_EQ(project().notes[0]->startTick, 0);
    EXPECT_EQ(project().notes[0]->midi, 65);
    EXPECT_EQ(project().notes[1]->startTick, 720);
    EXPECT_EQ(project().notes[1]->midi, 61);
    moveTo(from + QPointF(-7 * 24, -16));
    release(from + QPointF(-7 * 24, -16));
    EXPECT_EQ(project().notes[0]->startTick, 0); // held at 0 on its own: the spacing shrinks
    EXPECT_EQ(project().notes[1]->startTick, 120);
    EXPECT_EQ(project().notes[2]->startTick, 1920); // not selected
    EXPECT_EQ(s.selection.size(), 2);
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(state().session->history().undoSteps()[0].notes[0].startTick, 240); // the press's snapshot

    // A note outside the selection becomes the only selected note and moves alone.
    drag(at(72, 2000), at(72, 2000) + QPointF(24, 0));
    EXPECT_EQ(s.selection.notes(), DeskNotes({project().notes[2]}));
    EXPECT_EQ(project().notes[2]->startTick, 2040);
    EXPECT_EQ(project().notes[1]->startTick, 120);
    EXPECT_EQ(undoSteps(), 2);
}

TEST_F(PointerTest, aPressOnANoteReleasedWithoutMovingItLeavesTheUndoListAsItWas) {
    open({note(64, 0, 480)});
    drag(at(64, 200), at(64, 200) + QPointF(24, 0)); // one step
    ASSERT_EQ(undoSteps(), 1);
    press(at(64, 440));
    moveTo(at(64, 440) + QPointF(5, 0)); // within the cell: nothing moves
    release(at(64, 440) + QPointF(5, 0));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(project().notes[0]->startTick, 120);
    // An edge drag that comes back to where it began is no edit either.
    press(at(64, 600, -2));
    moveTo(at(64, 600, 40));
    moveTo(at(64, 600, -2));
    release(at(64, 600, -2));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(project().notes[0]->durationTicks, 480);
}

// Arrow keys pressed while a note is held: the release makes the hold one step from the press, or
// none when it ends where it began, so that undo never lands on a place the note only passed.
TEST_F(PointerTest, arrowKeysDuringADragAreOneStepWithItOrNoneWhenItEndsWhereItBegan) {
    struct Case {
        const char* what;
        int lefts;
        std::int64_t released;
        int steps;
    };
    const Case cases[] = {
        {"dragged two cells on, nudged back", 2, 960, 0},
        {"dragged two cells on, nudged one back", 1, 1080, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({note(64, 960, 480)});
        press(at(64, 1000));
        moveTo(at(64, 1000 + 240));
        for (int i = 0; i < c.lefts; ++i)
            QTest::keyClick(roll(), Qt::Key_Left);
        release(at(64, 1000 + 240));
        EXPECT_EQ(project().notes[0]->startTick, c.released);
        EXPECT_EQ(undoSteps(), c.steps);
        if (c.steps > 0) {
            QTest::keyClick(roll(), Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(project().notes[0]->startTick, 960);
        }
    }
}

// Edge drags in whole cells: the right edge leaves at least 60 ticks; the left edge keeps the end
// and leaves at least 60 ticks, and never reaches before tick 0.
TEST_F(PointerTest, edgeDragsKeepSixtyTicksAndTheLeftEdgeNeverPassesTickZero) {
    struct Case {
        const char* what;
        std::int64_t start, duration;
        bool left;
        double cells;
        std::int64_t newStart, newDuration;
    };
    const Case cases[] = {
        {"130 ticks, right edge one cell on", 480, 130, false, 1, 480, 250},
        {"130 ticks, right edge three cells back", 480, 130, false, -3, 480, 60},
        {"left edge two cells back", 480, 480, true, -2, 240, 720},
        {"left edge past the right edge", 480, 480, true, 6, 900, 60},
        {"left edge back beyond tick 0", 120, 480, true, -3, 0, 600},
        // A note that ends before tick 60 keeps its start at 0 whichever way its left edge goes.
        {"40 ticks at 0, left edge back", 0, 40, true, -2, 0, 40},
        {"40 ticks at 0, left edge on", 0, 40, true, 1, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({note(62, c.start, c.duration)});
        const DeskNote& edited = *project().notes[0];
        const QPointF from = c.left ? at(62, c.start, 1) : at(62, c.start + c.duration, -1);
        press(from);
        EXPECT_TRUE(std::holds_alternative<DeskEdgeDrag>(state().gesture));
        moveTo(from + QPointF(c.cells * 24, 0));
        release(from + QPointF(c.cells * 24, 0));
        EXPECT_EQ(edited.startTick, c.newStart);
        EXPECT_EQ(edited.durationTicks, c.newDuration);
        shell.navigator().pop();
        settle();
    }
}

// A band selects the notes of the rows it spans that reach into its cells, whichever corner it
// starts from, and copies them; a band that catches nothing only empties the selection.
TEST_F(PointerTest, aBandSelectsAndCopiesTheNotesItTouchesFromEitherCorner) {
    open({
        note(70, 480, 480, "ла"), // cells 4..8, row 70: inside
        note(66, 1200, 240),      // cells 10..12, row 66: inside
        note(66, 0, 480),         // ends at cell 4, the band's first cell: outside
        note(65, 600, 240),       // below the band's rows
        note(68, 1560, 120),      // starts in cell 13, beyond the band
    });
    const DeskNotes& n = project().notes;
    const QPointF topLeft = at(71, 4 * 120, 5);       // cell 4, the row above the first note
    const QPointF bottomRight = at(66, 12 * 120, 20); // cell 12
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        screen().state().selection.selectOnly(n[3]);
        press(reversed ? bottomRight : topLeft);
        moveTo(reversed ? topLeft : bottomRight);
        EXPECT_NE(band(), nullptr);
        release(reversed ? topLeft : bottomRight);
        EXPECT_EQ(band(), nullptr);
        EXPECT_EQ(state().selection.notes(), DeskNotes({n[0], n[1]}));
        ASSERT_EQ(state().clipboard.size(), 2);
        EXPECT_EQ(state().clipboard[0], DeskNote({70, 0, 480, QString("ла")}));
        EXPECT_EQ(state().clipboard[1], DeskNote({66, 720, 240}));
        EXPECT_EQ(snackText(), "Скопировано нот: 2");
    }
    EXPECT_TRUE(engine().calls.filter("seek").isEmpty()); // a band is no click
    EXPECT_EQ(undoSteps(), 0);

    drag(at(80, 0, 2), at(78, 960));
    EXPECT_TRUE(state().selection.isEmpty());
    EXPECT_EQ(state().clipboard.size(), 2);
}

TEST_F(PointerTest, aFivePixelBandIsAClickThatPutsTheCursorOnTheCellAndPlaysFromThere) {
    open({note(64, 0, 480)});
    screen().state().selection.selectOnly(project().notes[0]);
    drag(at(70, 7 * 120, 20), at(70, 7 * 120, 20) + QPointF(3, 4));
    EXPECT_DOUBLE_EQ(state().playhead, 7);
    EXPECT_TRUE(state().selection.isEmpty());
    EXPECT_EQ(seeks(), QStringList({"seek 0.875"}));
    EXPECT_TRUE(engine().playing());
    EXPECT_TRUE(screen().isTicking());
    EXPECT_EQ(screen().widgets().menuBar->item("Копировать")->isEnabled(), false);
}

TEST_F(PointerTest, theRightButtonDeletesTheNoteUnderItInOneUndoStepAndNothingElse) {
    open({note(64, 0, 480), note(64, 960, 480)});
    const std::shared_ptr<DeskNote> doomed = project().notes[1];
    screen().state().selection.add(doomed);
    press(at(64, 720), Qt::RightButton); // empty grid between them
    release(at(64, 720), Qt::RightButton);
    EXPECT_EQ(project().notes.size(), 2);
    EXPECT_EQ(undoSteps(), 0);
    EXPECT_EQ(band(), nullptr);

    press(at(64, 1000), Qt::RightButton);
    release(at(64, 1000), Qt::RightButton);
    EXPECT_EQ(project().notes.size(), 1);
    EXPECT_FALSE(state().selection.contains(doomed));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_EQ(state().session->history().undoSteps()[0].notes.size(), 2);
    EXPECT_EQ(engine().guideNotes.size(), 1);
}

// The wheel with each modifier, over the field and over the ruler, with a mouse's notches and a
// touchpad's pixels.
TEST_F(PointerTest, theWheelScrollsAndZoomsByModifierKeepingThePointUnderThePointer) {
    const double notch = QApplication::wheelScrollLines() * 16.0;
    struct Case {
        const char* what;
        bool ruler;
        QPoint pixels, angle;
        Qt::KeyboardModifiers modifiers;
        double scrollX, scrollY, cellW, rowH; // changes; a zoom is checked at the pointer
    };
    const Case cases[] = {
        {"a notch towards the user", false, {}, {0, -120}, Qt::NoModifier, 1.6 * notch, 0, 24, 16},
        {"a notch away", false, {}, {0, 120}, Qt::NoModifier, -1.6 * notch, 0, 24, 16},
        {"a sideways notch", false, {}, {-120, 0}, Qt::NoModifier, 1.6 * notch, 0, 24, 16},
        {"touchpad pixels", false, {0, -10}, {0, -30}, Qt::NoModifier, 16, 0, 24, 16},
        {"Shift: the rows", false, {}, {0, -120}, Qt::ShiftModifier, 0, notch, 24, 16},
        {"Ctrl away: wider cells", false, {}, {0, 120}, Qt::ControlModifier, 0, 0, 24 * 1.15, 16},
        {"Ctrl towards: narrower cells", false, {}, {0, -120}, Qt::ControlModifier, 0, 0, 24 / 1.15, 16},
        {"Ctrl, half a notch", false, {}, {0, 60}, Qt::ControlModifier, 0, 0, 24 * std::sqrt(1.15), 16},
        {"Alt away: taller rows", false, {}, {0, 120}, Qt::AltModifier, 0, 0, 24, 16 * 1.15},
        {"no amount", false, {}, {}, Qt::ControlModifier, 0, 0, 24, 16},
        {"ruler", true, {}, {0, -120}, Qt::NoModifier, 1.6 * notch, 0, 24, 16},
        {"ruler, Shift scrolls the song", true, {}, {0, -120}, Qt::ShiftModifier, 1.6 * notch, 0, 24, 16},
        {"ruler, Ctrl", true, {}, {0, 120}, Qt::ControlModifier, 0, 0, 24 * 1.15, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open({note(60, 0, 120 * 800)});
        roll()->jumpToX(1000);
        roll()->pitchScroll()->setValue(100);
        const double x0 = roll()->scrollX(), y0 = roll()->scrollY();
        const QPoint pointer(300, 150);
        const QPointF gridBefore(x0 + pointer.x(), y0 + pointer.y());
        QWidget* target = c.ruler ? roll()->ruler() : field();
        wheel(target, c.ruler ? QPoint(pointer.x(), 10) : pointer, c.pixels, c.angle, c.modifiers);
        settle();
        EXPECT_DOUBLE_EQ(state().cellW, c.cellW);
        EXPECT_DOUBLE_EQ(state().rowH, c.rowH);
        if (c.cellW != 24) {
            // The content point under the pointer stays there (to the pixel the scroll bar holds).
            EXPECT_NEAR((roll()->scrollX() + pointer.x()) / state().cellW, gridBefore.x() / 24,
                        1.0 / state().cellW);
        } else if (c.rowH != 16) {
            EXPECT_NEAR((roll()->scrollY() + pointer.y()) / state().rowH, gridBefore.y() / 16,
                        1.0 / state().rowH);
        } else {
            EXPECT_NEAR(roll()->scrollX() - x0, c.scrollX, 0.5);
            EXPECT_NEAR(roll()->scrollY() - y0, c.scrollY, 0.5);
        }
        shell.navigator().pop();
        settle();
    }
}

TEST_F(PointerTest, atTheWidestCellsCtrlAndTheWheelNeitherZoomsNorMovesTheView) {
    open({note(60, 0, 120 * 400)});
    screen().state().cellW = 80;
    screen().rebuild();
    roll()->jumpToX(2000);
    wheel(field(), {300, 100}, {}, {0, 120}, Qt::ControlModifier);
    settle();
    EXPECT_EQ(state().cellW, 80);
    EXPECT_EQ(roll()->scrollX(), 2000);
}

TEST_F(PointerTest, whileANoteIsDraggedTheWheelScrollsAndTheNoteStaysUnderThePointer) {
    open({note(64, 480, 480), note(60, 120 * 400, 120)});
    const QPointF from = at(64, 600);
    press(from);
    moveTo(from + QPointF(24, 0));
    EXPECT_EQ(project().notes[0]->startTick, 600);
    const double before = roll()->scrollX();
    wheel(field(), inView(from + QPointF(24, 0)), {0, -48}, {}, Qt::NoModifier); // 77 px on
    const double scrolled = roll()->scrollX() - before;
    EXPECT_EQ(scrolled, 77);
    // The pointer now stands over the grid 77 px further on: 5 cells from where it was taken.
    EXPECT_EQ(project().notes[0]->startTick, 480 + 4 * 120);
    release(from + QPointF(24 + scrolled, 0));
    EXPECT_EQ(project().notes[0]->startTick, 480 + 4 * 120);

    // A band follows the content too.
    const QPointF corner = at(80, 120 * 30);
    press(corner);
    moveTo(corner + QPointF(50, 40));
    wheel(field(), inView(corner + QPointF(50, 40)), {}, {0, -120}, Qt::ShiftModifier);
    ASSERT_NE(band(), nullptr);
    EXPECT_NEAR(band()->bandEnd.y(), corner.y() + 40 + QApplication::wheelScrollLines() * 16, 0.5);
    release(band()->bandEnd);
}

TEST_F(PointerTest, theViewMenuZoomsAroundItsAnchorAndResetsBothScales) {
    open({note(60, 0, 120 * 600)});
    roll()->jumpToX(3000);
    DeskMenuBar* menu = screen().widgets().menuBar;
    menu->item("Крупнее")->trigger();
    settle();
    EXPECT_DOUBLE_EQ(state().cellW, 30);
    EXPECT_NEAR(roll()->scrollX(), (3000 + 240) * 1.25 - 240, 1);
    menu->item("Мельче")->trigger();
    menu->item("Мельче")->trigger();
    settle();
    EXPECT_DOUBLE_EQ(state().cellW, 30 * 0.8 * 0.8);
    screen().setRowH(30);
    EXPECT_EQ(state().rowH, 30);
    screen().setRowH(100); // held to the largest row height
    EXPECT_EQ(state().rowH, 44);
    menu->item("Сбросить масштаб")->trigger();
    settle();
    EXPECT_EQ(state().cellW, 24); // exactly, not a rounding error away
    EXPECT_EQ(state().rowH, 16);
}

TEST_F(PointerTest, ensureVisibleScrollsOnlyForANoteOutsideTheViewsMargins) {
    open({note(60, 0, 120 * 600)});
    roll()->jumpToX(2400);
    const double width = roll()->fieldWidth();
    struct Case {
        double x; // grid px of the note's start
        double scrollX;
    };
    const Case cases[] = {
        {2400 + 40, 2400},
        {2400 + 39, 2400 + 39 - 0.35 * width},
        {2400 + width - 80, 2400},
        {2400 + width - 79, 2400 + width - 79 - 0.35 * width},
        {24, 0},
    };
    for (const Case& c : cases) {
        roll()->jumpToX(2400);
        screen().ensureVisible(*note(60, std::int64_t(c.x / 24 * 120), 120));
        EXPECT_NEAR(roll()->scrollX(), c.scrollX, 0.5) << c.x;
    }
}

// The ruler seeks at the press at once and, while scrubbed, at most once every 80 ms; the
// release seeks once more when the last seek was elsewhere.
TEST_F(PointerTest, scrubbingTheRulerSeeksAtMostEveryEightyMillisecondsAndOnceMoreAtTheEnd) {
    open({note(60, 0, 120 * 400)});
    roll()->jumpToX(240); // the ruler starts at cell 10
    QWidget* ruler = roll()->ruler();
    engine().position = 0;
    QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(24 * 2 + 5, 10)); // cell 12
    EXPECT_TRUE(state().scrubbing);
    EXPECT_DOUBLE_EQ(state().playhead, 12);
    EXPECT_EQ(seeks(), QStringList({"seek 1.5"}));

    for (int x = 60; x <= 600; x += 12) {
        QTest::mouseMove(ruler, QPoint(x, 10));
        passMs(10);
    }
    // 46 moves over 450 ms: a seek in each 80 ms after the first move, to where the cursor was.
    EXPECT_EQ(seeks().size(), 1 + 5);
    EXPECT_DOUBLE_EQ(state().playhead, 10 + 600 / 24);
    QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(600, 10));
    EXPECT_FALSE(state().scrubbing);
    EXPECT_EQ(seeks().size(), 1 + 5 + 1);
    EXPECT_EQ(seeks().last(), "seek 4.375");
    passMs(200);
    EXPECT_EQ(seeks().size(), 7); // the timer was cancelled by the release

    // A press and release in one place seeks once; a press left of the ruler's start takes 0.
    QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(0, 10));
    QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(0, 10));
    EXPECT_EQ(seeks().size(), 8);
    EXPECT_EQ(seeks().last(), "seek 1.25");
}

TEST_F(PointerTest, whileTheRulerIsScrubbedDuringPlaybackTheCursorShowsTheScrubCell) {
    open({note(60, 0, 120 * 400)});
    QTest::mouseClick(screen().widgets().play, Qt::LeftButton);
    settle();
    engine().position = 3.0;
    QWidget* ruler = roll()->ruler();
    QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(24 * 40, 10));
    engine().position = 3.1; // the engine has not reached the seek yet
    QTest::mouseMove(ruler, QPoint(24 * 50, 10));
    EXPECT_DOUBLE_EQ(screen().playheadNow(), 50);
    QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(24 * 50, 10));
    EXPECT_EQ(seeks().last(), "seek 6.25");
    engine().position = 7.0; // and after the release the cursor is the engine's position again
    EXPECT_DOUBLE_EQ(screen().playheadNow(), 7.0 / 0.125);
}

// A drag draws the grid anew only where the moved note was and is, and the frames it leaves are
// the same pixels a whole redraw gives.
TEST_F(PointerTest, aDragRedrawsOnlyTheMovedNotesAreasAndPaintsWhatAWholeRedrawPaints) {
    // Short notes whose long syllable wraps beyond their row among longer ones, in twelve rows.
    DeskNotes notes;
    for (int i = 0; i < 40; ++i)
        notes << note(62 + i % 12, i * 240, i % 4 ? 360 : 120, i % 3 ? QString("ла") : QString("звёздочка"));
    open(notes);
    const std::shared_ptr<DeskNote> dragged = project().notes[12];
    const QPointF from = at(int(dragged->midi), dragged->startTick, 10);
    press(from);
    settle();
    const QPointF steps[] = {{24, 0}, {70, -16}, {150, -40}, {150, 30}, {-100, 64}};
    for (const QPointF step : steps) {
        const int gridPaints = roll()->gridPaints();
        moveTo(from + step);
        settle();
        EXPECT_EQ(roll()->gridPaints(), gridPaints); // no whole redraw while dragging
        const QImage dragFrame = field()->grab().toImage();
        screen().rebuild(); // the whole grid anew
        const QImage wholeFrame = field()->grab().toImage();
        EXPECT_TRUE(dragFrame == wholeFrame) << step.x() << ", " << step.y();
    }
    release(from + steps[4]);
}

} // namespace
} // namespace kiv
