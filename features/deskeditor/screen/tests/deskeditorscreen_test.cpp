/*
 * Tests the desk editor screen through its widgets, a fake playback engine and the fixture's shell
 * navigator. EditorTest pushes each screen onto the shell and settles, types into fields the way a
 * user would, and reads the engine made for the last screen. Table-driven tests open a fresh
 * screen per case and pop it afterward, so each case starts from a new project and engine.
 * PlayingTest adds a one-second note and a play click for the playback tests. The pixel tests rely
 * on the geometry the editor uses: 24 px per cell, 16 px per pitch row and 16 cells per bar.
 */
#include "core/ui/themedbutton.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "screenfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace kiv {
namespace {

// A note starting at a cell index converted to ticks; the duration is given in ticks. For example,
// cell 4 is tick 480.
std::shared_ptr<DeskNote> cellNote(int midi, int startCell, int durationTicks) {
    auto made = std::make_shared<DeskNote>();
    made->midi = midi;
    made->startTick = startCell * kTicksPerCell;
    made->durationTicks = durationTicks;
    return made;
}

class EditorTest : public testing::ScreenTest {
protected:
    // The shell is shown with a plain home widget, so every screen is pushed over it and can be
    // popped back.
    EditorTest() { showShell(new QWidget); }

    DeskEditorScreen* open(std::shared_ptr<DeskProject> project) {
        auto* screen = new DeskEditorScreen(std::move(project), environment);
        // The push task is dropped; settle then lets the layout and queued work finish.
        QCoro::Task<QVariant> pushed = shell.navigator().push(screen);
        (void)pushed;
        settle();
        return screen;
    }
    DeskEditorScreen* openNew() { return open(std::make_shared<DeskProject>()); }

    // Each screen gets a new fake engine, so the last one belongs to the screen opened most
    // recently.
    testing::FakePlayback& engine() { return *engines.back(); }

    static void type(DeskField* field, const QString& text, bool enter = true) {
        field->lineEdit()->setFocus();
        // Selecting all makes the typed text replace the old value. Without Enter, the field keeps
        // the text uncommitted.
        field->lineEdit()->selectAll();
        QTest::keyClicks(field->lineEdit(), text);
        if (enter)
            QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        settle();
    }

    // Waits for `frames` frames of the ticker.
    static void frames(int frames) { QTest::qWait(frames * 16 + 8); }
};

TEST_F(EditorTest, setsUpTheEngineFromTheProjectAndFillsTheFieldsWithoutMarkingAnEdit) {
    auto project = std::make_shared<DeskProject>();
    project->artist = "Ночной хор";
    project->bpm = 96.5;
    project->offsetMs = 250;
    project->speed = 0.75;
    project->transpose = -2;
    project->notes.append(cellNote(60, 0, 480));
    DeskEditorScreen* screen = open(project);
    const DeskEditorWidgets& ui = screen->widgets();
    EXPECT_EQ(ui.title->text(), "Новый проект");
    EXPECT_EQ(ui.artist->text(), "Ночной хор");
    EXPECT_EQ(ui.bpm->text(), "96.50");
    EXPECT_EQ(ui.offset->text(), "250");
    EXPECT_EQ(ui.speed->text(), "0.75");
    EXPECT_EQ(ui.transpose->text(), "-2");
    EXPECT_EQ(ui.speedValue->text(), "×0,75");
    EXPECT_EQ(ui.transposeValue->text(), "-2");
    // Only the first five calls are checked, in the order the screen sets up the engine.
    EXPECT_EQ(engine().calls.mid(0, 5),
              QStringList({"setGuideNotes", "setTracks", "setSpeed", "setTranspose", "setTrackOffset"}));
    ASSERT_EQ(engine().guideNotes.size(), 1);
    // The project's transpose of -2 turns midi 60 into 58.
    EXPECT_EQ(engine().guideNotes[0].midi, 58); // the guide sounds the transposed notes
    EXPECT_DOUBLE_EQ(engine().trackOffsetSec, 0.25);
    EXPECT_FALSE(screen->state().session->dirty());

    // Typing into the title, even without Enter, marks the session dirty.
    type(ui.title, "Zvezdy", false);
    EXPECT_TRUE(screen->state().session->dirty());
}

// What a typed field leaves in the field, the project and the history.
TEST_F(EditorTest, fieldsTakeValidValuesAndRestoreTheValueInForceOtherwise) {
    // One typed field: its text after the input, the project's value, and whether it marked an
    // edit and how many undo steps it left.
    struct Case {
        const char* field;
        const char* typed;
        const char* shown;
        double value;
        bool dirty;
        int undoSteps;
    };
    // Taken together: offset clamps to ±5000 and each change is one undo step, while speed and
    // transpose clamp and mark dirty but take no undo step. Speed accepts a comma decimal.
    // Unparseable text restores the value in force and marks nothing. A rejected BPM still
    // restores 120 with one step.
    const Case cases[] = {
        {"offset", "abc", "0", 0, false, 0},
        {"offset", "6000", "5000", 5000, true, 1},
        {"offset", " -250 ", "-250", -250, true, 1},
        {"offset", "1e3", "0", 0, false, 0},
        {"speed", "3", "2.00", 2.0, true, 0},
        {"speed", "0,5", "0.50", 0.5, true, 0},
        {"speed", "inf", "1.00", 1.0, false, 0},
        {"speed", "nan", "1.00", 1.0, false, 0},
        {"transpose", "13", "12", 12, true, 0},
        {"transpose", "x", "0", 0, false, 0},
        // Beyond the range of int the clamp still holds.
        {"offset", "99999999999", "5000", 5000, true, 1},
        {"offset", "-99999999999999999999999", "-5000", -5000, true, 1},
        {"transpose", "99999999999", "12", 12, true, 0},
        {"transpose", "-4294967308", "-12", -12, true, 0},
        // BPM: a finite tempo from 10 to 999 is taken; anything else brings the tempo in force back.
        {"bpm", "97,5", "97,5", 97.5, true, 1},
        {"bpm", "inf", "120.00", 120, true, 1},
        {"bpm", "0,1", "120.00", 120, true, 1},
        {"bpm", "1000", "120.00", 120, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
        DeskEditorScreen* screen = openNew();
        const DeskEditorWidgets& ui = screen->widgets();
        DeskProject& p = screen->project();
        const QString field = c.field;
        // Any name other than offset, speed or transpose means the BPM field.
        DeskField* target = field == "offset"      ? ui.offset
                            : field == "speed"     ? ui.speed
                            : field == "transpose" ? ui.transpose
                                                   : ui.bpm;
        type(target, c.typed);
        EXPECT_EQ(target->text(), c.shown);
        const double value = field == "offset"      ? p.offsetMs
                             : field == "speed"     ? p.speed
                             : field == "transpose" ? p.transpose
                                                    : p.bpm;
        EXPECT_DOUBLE_EQ(value, c.value);
        EXPECT_EQ(screen->state().session->dirty(), c.dirty);
        EXPECT_EQ(screen->state().session->history().undoSteps().size(), c.undoSteps);
        EXPECT_TRUE(screen->widgets().roll->hasFocus()); // Enter gives the keys back to the editor
        // Popping each case's screen leaves the next openNew with a fresh project and engine.
        shell.navigator().pop();
        settle();
    }
}

TEST_F(EditorTest, fieldValuesReachTheEngineAndTheSliders) {
    DeskEditorScreen* screen = openNew();
    const DeskEditorWidgets& ui = screen->widgets();
    // 3 clamps to 2.00, and the slider counts in hundredths, so it shows 200.
    type(ui.speed, "3");
    EXPECT_DOUBLE_EQ(engine().speed(), 2.0);
    EXPECT_EQ(ui.speedValue->text(), "×2,00");
    EXPECT_EQ(ui.speedSlider->value(), 200);
    type(ui.transpose, "5");
    EXPECT_EQ(engine().transpose(), 5);
    EXPECT_EQ(ui.transposeValue->text(), "+5");
    EXPECT_EQ(engine().calls.last(), "scheduleGuide"); // a key change renders the guide anew
    // 6000 ms clamps to 5000 ms, which the engine gets as 5.0 s.
    type(ui.offset, "6000");
    EXPECT_DOUBLE_EQ(engine().trackOffsetSec, 5.0);
    // The same offset again changes nothing and records nothing.
    type(ui.offset, "5000");
    // The single step is from the first offset change.
    EXPECT_EQ(screen->state().session->history().undoSteps().size(), 1);
}

TEST_F(EditorTest, slidersWriteTheProjectWhileDraggedAndTheEngineWhenReleased) {
    DeskEditorScreen* screen = openNew();
    const DeskEditorWidgets& ui = screen->widgets();
    // Clearing the log leaves only the calls the drag causes.
    engine().calls.clear();

    // setSliderDown stands in for a mouse drag, so valueChanged arrives while the slider counts as
    // held.
    ui.speedSlider->setSliderDown(true);
    ui.speedSlider->setValue(50);
    settle();
    // The slider value 50 in hundredths is speed 0.5.
    EXPECT_DOUBLE_EQ(screen->project().speed, 0.5);
    EXPECT_EQ(ui.speed->text(), "0.50");
    EXPECT_EQ(ui.speedValue->text(), "×0,50");
    EXPECT_DOUBLE_EQ(engine().speed(), 1.0) << "the engine waits for the end of the drag";
    EXPECT_FALSE(engine().calls.contains("setSpeed"));
    ui.speedSlider->setSliderDown(false);
    settle();
    EXPECT_DOUBLE_EQ(engine().speed(), 0.5);
    EXPECT_TRUE(screen->state().session->dirty());

    // The key column names the sounding pitch, so it follows the key slider while it is dragged.
    QWidget* keys = ui.roll->keyColumn();
    const QImage before = keys->grab().toImage();
    ui.transposeSlider->setSliderDown(true);
    ui.transposeSlider->setValue(3);
    settle();
    EXPECT_EQ(screen->project().transpose, 3);
    EXPECT_EQ(ui.transpose->text(), "3");
    EXPECT_EQ(ui.transposeValue->text(), "+3");
    EXPECT_EQ(engine().transpose(), 0);
    const QImage dragged = keys->grab().toImage();
    EXPECT_NE(dragged, before);
    ui.transposeSlider->setSliderDown(false);
    settle();
    EXPECT_EQ(engine().transpose(), 3);
    EXPECT_EQ(engine().calls.last(), "scheduleGuide");
    // After release the key column looks as it did during the drag: the drag already drew the
    // sounding pitch.
    EXPECT_EQ(keys->grab().toImage(), dragged);
    EXPECT_EQ(screen->state().session->history().undoSteps().size(), 0) << "speed and key take no undo step";
}

TEST_F(EditorTest, enterInTheBpmFieldRetimesTheGuideAsOneUndoStep) {
    auto project = std::make_shared<DeskProject>();
    // At 120 bpm a tick lasts 1/960 s.
    project->notes.append(cellNote(60, 4, 480)); // tick 480: 0.5 s at 120 bpm
    DeskEditorScreen* screen = open(project);
    engine().calls.clear();
    type(screen->widgets().bpm, "60");
    EXPECT_DOUBLE_EQ(screen->project().bpm, 60);
    EXPECT_EQ(engine().calls, QStringList{"scheduleGuide"});
    ASSERT_EQ(engine().guideNotes.size(), 1);
    // At 60 bpm the tick is twice as long: tick 480 starts at 1.0 s and its 480 ticks last to 2.0
    // s.
    EXPECT_DOUBLE_EQ(engine().guideNotes[0].start, 1.0);
    EXPECT_DOUBLE_EQ(engine().guideNotes[0].end, 2.0);
    EXPECT_EQ(screen->state().session->history().undoSteps().size(), 1);
}

TEST_F(EditorTest, longNamesInTheToolbarShowTheirStart) {
    auto project = std::make_shared<DeskProject>();
    project->artist = QStringLiteral("Государственный академический русский народный хор и ансамбль");
    project->title = QStringLiteral("Очень длинное название песни, которое не помещается в поле");
    DeskEditorScreen* screen = open(project);
    for (DeskField* field : {screen->widgets().artist, screen->widgets().title}) {
        SCOPED_TRACE(field->text().toStdString());
        // Cursor at 0 keeps the start of a long name in view rather than its end.
        EXPECT_EQ(field->lineEdit()->cursorPosition(), 0);
    }
}

TEST_F(EditorTest, aNumericFieldHandsItsTextOnWhenAPressLandsOutsideIt) {
    DeskEditorScreen* screen = openNew();
    type(screen->widgets().offset, "-300", false);
    // Text typed without Enter is not yet in the project.
    EXPECT_EQ(screen->project().offsetMs, 0);
    // A press elsewhere, here on the tracks panel, commits it as one undo step.
    QTest::mouseClick(screen->widgets().tracksPanel, Qt::LeftButton);
    settle();
    EXPECT_EQ(screen->project().offsetMs, -300);
    EXPECT_EQ(screen->state().session->history().undoSteps().size(), 1);
}

TEST_F(EditorTest, buttonsTakeNoFocusSoTheEditorKeysKeepWorking) {
    DeskEditorScreen* screen = openNew();
    int buttons = 0;
    for (QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus)
            << button->toolTip().toStdString() << button->text().toStdString();
        ++buttons;
    }
    for (QSlider* slider : screen->findChildren<QSlider*>())
        EXPECT_EQ(slider->focusPolicy(), Qt::NoFocus);
    // At least nine buttons: the toolbar and the navigation bar.
    EXPECT_GE(buttons, 9); // toolbar and navigation bar
    screen->widgets().roll->setFocus();
    // Clicking a focusless button leaves the roll focused.
    QTest::mouseClick(screen->widgets().follow, Qt::LeftButton);
    EXPECT_TRUE(screen->widgets().roll->hasFocus());
}

TEST_F(EditorTest, theGridIsAtLeastEightBarsAndRunsSixteenCellsPastTheLastNote) {
    struct Case {
        int lastEndTick;
        int cells;
        const char* bars;
    };
    // Cells = max(128, cells to the last end rounded up + 16), at 120 ticks per cell. Bars = cells
    // / 16, rounded up. 120·112 ticks is 112 + 16 = 128 cells, 8 bars. One tick more gives 113 +
    // 16 = 129 cells, 9 bars. 300 + 16 = 316 cells, 20 bars.
    const Case cases[] = {
        {0, 128, "такт 1 из 8"},
        {120 * 112, 128, "такт 1 из 8"},
        {120 * 112 + 1, 129, "такт 1 из 9"},
        {120 * 300, 316, "такт 1 из 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastEndTick);
        auto project = std::make_shared<DeskProject>();
        if (c.lastEndTick > 0)
            project->notes.append(cellNote(60, 0, c.lastEndTick));
        DeskEditorScreen* screen = open(project);
        EXPECT_EQ(screen->totalCells(), c.cells);
        EXPECT_EQ(screen->widgets().barText->text(), c.bars);
        shell.navigator().pop();
        settle();
    }
}

TEST_F(EditorTest, theNavigationBarCountsBarsFromTheScrollAndItsSliderScrolls) {
    auto project = std::make_shared<DeskProject>();
    project->notes.append(cellNote(60, 0, 120 * 300));
    DeskEditorScreen* screen = open(project);
    DeskRollView* roll = screen->widgets().roll;
    // At 24 px per cell and 16 cells per bar, this x is 5 px into bar 4.
    roll->jumpToX(3 * 16 * 24 + 5);
    settle();
    EXPECT_EQ(screen->widgets().barText->text(), "такт 4 из 20");
    QSlider* slider = screen->widgets().songSlider;
    EXPECT_TRUE(slider->isEnabled());
    // The song slider counts scroll in hundredths of a cell.
    EXPECT_NEAR(slider->value() / 100.0, (3 * 16 * 24 + 5) / 24.0, 0.01);
    slider->setValue(slider->maximum());
    EXPECT_DOUBLE_EQ(roll->scrollX(), roll->maxScrollX());
    // 316 cells at 24 px, less the visible field width.
    EXPECT_NEAR(roll->maxScrollX(), 316 * 24 - roll->fieldWidth(), 1.0);

    // A song that fits the view has nothing to slide.
    shell.navigator().pop();
    settle();
    auto small = std::make_shared<DeskProject>();
    DeskEditorScreen* fits = open(small);
    // At 6 px per cell, the new project's 128 cells are 768 px. That fits the field, so the slider
    // is disabled at its default maximum.
    fits->state().cellW = 6;
    fits->rebuild();
    settle();
    EXPECT_FALSE(fits->widgets().songSlider->isEnabled());
    EXPECT_EQ(fits->widgets().songSlider->maximum(), 100);
}

class PlayingTest : public EditorTest {
protected:
    // One note ending at 1 s (120 bpm): playback ends at 1.5 s without tracks.
    DeskEditorScreen* openOneSecond() {
        auto project = std::make_shared<DeskProject>();
        // 960 ticks is 8 cells, one second at 120 bpm.
        project->notes.append(cellNote(60, 0, 960));
        return open(project);
    }
    void pressPlay(DeskEditorScreen* screen) {
        QTest::mouseClick(screen->widgets().play, Qt::LeftButton);
        settle();
    }
};

TEST_F(PlayingTest, playbackStopsHalfASecondAfterTheLaterEndWithTheCursorThere) {
    DeskEditorScreen* screen = openOneSecond();
    pressPlay(screen);
    EXPECT_TRUE(engine().playing());
    EXPECT_TRUE(screen->isTicking());
    EXPECT_EQ(screen->widgets().play->toolTip(), "Пауза (Пробел)");
    engine().position = 1.2;
    frames(2);
    EXPECT_TRUE(engine().playing());
    // The playhead is in cells: at 0.125 s per cell, 1.2 s is 9.6.
    EXPECT_DOUBLE_EQ(screen->playheadNow(), 1.2 / 0.125);

    // Past the 1.5 s stop, playback ends and the cursor is set to 1.5 s (12 cells), not to the
    // 1.62 s the engine reached.
    engine().position = 1.62;
    frames(2);
    EXPECT_FALSE(engine().playing());
    EXPECT_FALSE(screen->isTicking());
    EXPECT_DOUBLE_EQ(screen->state().playhead, 1.5 / 0.125);
    EXPECT_EQ(screen->widgets().play->toolTip(), "Играть (Пробел)");

    // Tracks that end later hold playback on; while they are being set up their end is unknown.
    engine().tracksEnd = std::numeric_limits<double>::infinity();
    pressPlay(screen);
    engine().position = 100;
    frames(2);
    EXPECT_TRUE(screen->isTicking());
}

TEST_F(PlayingTest, playAtTheEndRestartsFromZeroAndPauseLeavesTheCursorWhereTheSoundStopped) {
    DeskEditorScreen* screen = openOneSecond();
    // A play press at the stop point seeks to 0 and starts from there.
    engine().position = 1.5;
    pressPlay(screen);
    EXPECT_EQ(screen->state().playhead, 0);
    EXPECT_TRUE(engine().calls.contains("seek 0"));
    EXPECT_EQ(engine().position, 0);

    engine().position = 0.8;
    pressPlay(screen); // pause
    EXPECT_FALSE(engine().playing());
    // The pause leaves the cursor at 0.8 s, which is 6.4 cells.
    EXPECT_DOUBLE_EQ(screen->state().playhead, 0.8 / 0.125);
    frames(2);
    EXPECT_FALSE(screen->isTicking());
}

TEST_F(PlayingTest, spaceOnTheRollAndF5AnywherePlayAndPauseWhileAFieldKeepsItsSpace) {
    DeskEditorScreen* screen = openOneSecond();
    QWidget* roll = screen->widgets().roll;
    QLineEdit* title = screen->widgets().title->lineEdit();
    // The title is emptied so the final check sees only the space the field took.
    title->clear();
    struct Step {
        QWidget* focus;
        Qt::Key key;
        bool autoRepeat;
        bool playingAfter;
    };
    // In order: Space on the roll plays, a held Space repeats without toggling, Space pauses, and
    // Space in the title is typed. F5 plays from the title and pauses from the roll.
    const Step steps[] = {
        {roll, Qt::Key_Space, false, true},  {roll, Qt::Key_Space, true, true}, // a held key toggles once
        {roll, Qt::Key_Space, false, false}, {title, Qt::Key_Space, false, false},
        {title, Qt::Key_F5, false, true},    {roll, Qt::Key_F5, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        step.focus->setFocus();
        if (step.autoRepeat) {
            // Built by hand because QTest's key presses are never auto-repeats.
            QKeyEvent repeat(QEvent::KeyPress, step.key, Qt::NoModifier, QStringLiteral(" "), true);
            QCoreApplication::sendEvent(step.focus, &repeat);
        } else {
            QTest::keyPress(step.focus, step.key);
        }
        settle();
        EXPECT_EQ(engine().playing(), step.playingAfter);
    }
    EXPECT_EQ(title->text(), " "); // the field took its space

    // Escape hands the keys back to the roll.
    title->setFocus();
    QTest::keyClick(title, Qt::Key_Escape);
    EXPECT_TRUE(roll->hasFocus());
}

TEST_F(PlayingTest, altAloneOrHeldForTheWheelLeavesTheKeysWithTheRoll) {
    DeskEditorScreen* screen = openOneSecond();
    QWidget* roll = screen->widgets().roll;
    roll->setFocus();
    settle();
    // A lone Alt: the style's menu navigation would take the focus into the bar.
    QTest::keyClick(roll, Qt::Key_Alt, Qt::AltModifier);
    settle();
    // The key goes to whatever holds focus; playback starting shows that the roll kept it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_TRUE(engine().playing());
    // Alt held for the row zoom of the wheel, then released.
    QWidget* field = screen->widgets().roll->viewport();
    QTest::keyPress(roll, Qt::Key_Alt, Qt::AltModifier);
    // One wheel notch (delta 120) with Alt held, at a point inside the field.
    QWheelEvent wheel(QPointF(200, 200), field->mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(field, &wheel);
    QTest::keyRelease(roll, Qt::Key_Alt, Qt::AltModifier);
    settle();
    EXPECT_TRUE(roll->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_FALSE(engine().playing());
}

TEST_F(EditorTest, ctrlWithPlusOrEqualsZoomsInAndWithEitherMinusZoomsOutButNotTheKeypadPlus) {
    DeskEditorScreen* screen = openNew();
    QWidget* roll = screen->widgets().roll;
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double factor;
    };
    // Ctrl with = or + zooms by 1.25 and Ctrl with either minus by 0.8. Keypad plus and a bare =
    // leave the zoom. Each case compares against the width before it, so the factors chain.
    const Case cases[] = {
        {Qt::Key_Equal, Qt::ControlModifier, 1.25},
        {Qt::Key_Plus, Qt::ControlModifier, 1.25},
        {Qt::Key_Minus, Qt::ControlModifier, 0.8},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 0.8},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1},
        {Qt::Key_Equal, Qt::NoModifier, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const double before = screen->state().cellW;
        roll->setFocus();
        QTest::keyClick(roll, c.key, c.modifiers);
        settle();
        EXPECT_DOUBLE_EQ(screen->state().cellW, before * c.factor);
    }
}

TEST_F(PlayingTest, theViewFollowsThePlayheadOnlyInFollowMode) {
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        auto project = std::make_shared<DeskProject>();
        project->notes.append(cellNote(60, 0, 120 * 1000));
        DeskEditorScreen* screen = open(project);
        if (!follow)
            QTest::mouseClick(screen->widgets().follow, Qt::LeftButton);
        EXPECT_EQ(screen->widgets().follow->toolTip(),
                  follow ? "Поле едет за курсором — выключить" : "Вести поле за курсором");
        pressPlay(screen);
        const double width = screen->widgets().roll->fieldWidth();
        // 90 % into the view: past the 82 % mark.
        engine().position = 0.9 * width / 24 * 0.125;
        frames(2);
        const double x = 0.9 * width;
        // Following keeps the playhead at 20 % of the view, so the scroll is x − 0.2·width.
        // Without following it stays at 0.
        EXPECT_NEAR(screen->scrollX(), follow ? x - 0.2 * width : 0, 1.0);
        shell.navigator().pop();
        settle();
    }
}

TEST_F(PlayingTest, framesWhilePlayingRepaintThePlayheadWithoutDrawingTheGridAgain) {
    DeskEditorScreen* screen = openOneSecond();
    DeskRollView* roll = screen->widgets().roll;
    settle();
    // The roll counts its grid paints; a playhead frame should only repaint the line.
    const int before = roll->gridPaints();
    pressPlay(screen);
    for (int i = 1; i <= 6; ++i) {
        engine().position = 0.1 * i;
        frames(1);
        settle();
    }
    EXPECT_TRUE(screen->isTicking());
    EXPECT_LE(roll->gridPaints(), before + 1); // at most the rebuild that pressing play made
}

TEST_F(EditorTest, theMenuOffersTheProjectActionsAndDisablesTheItemsWithoutAnOperation) {
    DeskEditorScreen* screen = openNew();
    DeskMenuBar* menu = screen->widgets().menuBar;
    for (const char* label :
         {"Новый проект", "Открыть папку песни…", "Открыть проект…", "Пробный заход: игнорировать октаву",
          "Выход", "О программе", "Крупнее", "Мельче", "Сбросить масштаб", "Добавить mp3-дорожку…",
          "Быстрый редактор слогов…", "Сохранить проект", "Сохранить как папку…", "Импорт MIDI…"})
        EXPECT_TRUE(menu->item(label)->isEnabled()) << label;
    for (const char* label : {"Отправить на телефон (.kiv)…", "Протестировать (спеть партию)", "Копировать",
                              "Отменить", "Сверить октаву с вокалом…", "Слог выделенной ноты"})
        EXPECT_FALSE(menu->item(label)->isEnabled()) << label;
    // The shortcut follows a tab in the item text.
    EXPECT_EQ(menu->item("Сохранить проект")->text(), "Сохранить проект\tCtrl+S");
    EXPECT_EQ(menu->item("Удалить выделенное")->text(), "Удалить выделенное\tDel");
    EXPECT_EQ(menu->status(), "новый проект");
    // The drop-downs are drawn in the dark theme's colours, not the platform's light ones.
    for (QAction* title : menu->bar()->actions()) {
        const QImage dropDown = title->menu()->grab().toImage();
        // A pixel near the right edge at mid-height is taken as the menu's background.
        const QColor background = dropDown.pixelColor(dropDown.width() - 3, dropDown.height() / 2);
        EXPECT_LT(background.lightnessF(), 0.25) << title->text().toStdString();
    }

    // The next project is opened from the fixture folder, and the status names that folder.
    shell.navigator().pop();
    DeskEditorScreen* song =
        open(std::make_shared<DeskProject>(DeskProject::openFolder(KIV_FIXTURES_DIR "/songfolder")));
    EXPECT_EQ(song->widgets().menuBar->status(), "папка: zvezda");
}

// The regions of the editor and the meaningful colours where they stand.
TEST_F(EditorTest, theScreenHasItsRegionSizesAndDrawsSelectionNotesAndPlayheadInTheirColours) {
    auto project = std::make_shared<DeskProject>();
    project->notes = {cellNote(60, 0, 480), cellNote(64, 8, 480), cellNote(67, 16, 240)};
    DeskEditorScreen* screen = open(project);
    screen->state().selection.selectOnly(project->notes[1]);
    screen->state().playhead = 30;
    screen->rebuild();
    settle();
    const DeskEditorWidgets& ui = screen->widgets();
    EXPECT_EQ(ui.tracksPanel->width(), 280);
    EXPECT_EQ(ui.roll->ruler()->height(), 26);
    EXPECT_EQ(ui.roll->corner()->size(), QSize(56, 26));
    EXPECT_EQ(ui.roll->keyColumn()->width(), 56);
    EXPECT_EQ(ui.navigationBar->height(), 36);
    EXPECT_FALSE(ui.sidePanel->isVisible());

    const QImage shot = screen->grab().toImage();
    const QWidget* field = ui.roll->viewport();
    auto at = [&](const QWidget* widget, QPointF point) {
        return shot.pixelColor(widget->mapTo(screen, point.toPoint())).rgba();
    };
    const double scrollY = ui.roll->pitchScroll()->value();
    // Rows are 16 px high with midi 84 in row 0, so a row's middle is its top + 8, less the
    // vertical scroll. Notes of 480 ticks are 4 cells (96 px), so +48 is their middle; 240 ticks
    // is 48 px, so +24.
    auto rowMiddle = [&](int midi) { return (84 - midi) * 16 + 8 - scrollY; };
    EXPECT_EQ(at(field, {8 * 24 + 48, rowMiddle(64)}), 0xFFFFB020u); // selected: amber
    EXPECT_EQ(at(field, {0 * 24 + 48, rowMiddle(60)}), 0xFF6C8CFFu); // not selected: blue
    EXPECT_EQ(at(field, {16 * 24 + 24, rowMiddle(67)}), 0xFF6C8CFFu);
    // The playhead at cell 30 is at x 720.
    EXPECT_EQ(at(field, {30 * 24, rowMiddle(70)}), 0xFF2FBF71u); // the playhead line
    EXPECT_EQ(at(ui.roll->ruler(), {30 * 24, 20}), 0xFF2FBF71u); // and on the ruler
    EXPECT_EQ(at(ui.roll->ruler(), {30 * 24, 2}), 0xFF2FBF71u);  // with its triangle

    screen->state().panelOpen = true;
    screen->rebuild();
    settle();
    EXPECT_EQ(ui.sidePanel->width(), 360);
    EXPECT_TRUE(ui.sidePanel->isVisible());
}

// The window is 1280 px wide: the toolbar fits it with every suffix whole, and nothing the screen
// shows later makes the window wider than that.
TEST_F(EditorTest, theToolbarFitsTheWindowAndAClickOnTheGridNeverWidensIt) {
    DeskEditorScreen* screen = openNew();
    const DeskEditorWidgets& ui = screen->widgets();
    // A click on the grid at a point inside the field.
    QTest::mouseClick(ui.roll->viewport(), Qt::LeftButton, {}, QPoint(300, 200));
    settle();
    EXPECT_EQ(shell.width(), 1280);
    EXPECT_LE(shell.minimumSizeHint().width(), 1280);
    // The row fits with room to spare, for a desktop's font a little wider than the test's.
    EXPECT_LE(ui.artist->parentWidget()->minimumSizeHint().width(), 1280 - 32);
    for (DeskField* field : {ui.offset, ui.speed, ui.transpose}) {
        const QLabel* suffix = field->lineEdit()->findChild<QLabel*>(QStringLiteral("suffix"));
        ASSERT_NE(suffix, nullptr);
        SCOPED_TRACE(suffix->text().toStdString());
        // Each suffix label is as wide as it asks to be and lies inside its line edit.
        EXPECT_GE(suffix->width(), suffix->sizeHint().width());
        EXPECT_TRUE(field->lineEdit()->rect().contains(suffix->geometry())) << field->lineEdit()->width();
    }
    // The row does not scroll at this width: its last button shows whole.
    EXPECT_EQ(ui.send->visibleRegion(), QRegion(ui.send->rect()));
    // The output directory is made first so the save can succeed.
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskeditor-new-1280.png"));
}

TEST_F(EditorTest, screenshotOfASongFolder) {
    auto project = std::make_shared<DeskProject>(DeskProject::openFolder(KIV_FIXTURES_DIR "/songfolder"));
    DeskEditorScreen* screen = open(project);
    ASSERT_FALSE(project->notes.isEmpty());
    // Selects the third note in time order and sets the cursor at 14.5 cells for the shot.
    screen->state().selection.selectOnly(project->sortedNotes()[2]);
    screen->state().playhead = 14.5;
    screen->rebuild();
    settle();
    QDir().mkpath(KIV_TEST_OUTPUT_DIR);
    EXPECT_TRUE(shell.grab().save(KIV_TEST_OUTPUT_DIR "/deskeditor-songfolder.png"));
}

// Records what the screen asks of its octave check.
class RecordingOctaveCheck : public DeskOctaveWatch {
public:
    // Logs each watch with the number of tracks given and returns no track; dispose is logged too.
    explicit RecordingOctaveCheck(QStringList* log) : m_log(log) {}
    std::shared_ptr<DeskTrack> watch(const DeskTracks& tracks) override {
        *m_log << QStringLiteral("watch %1").arg(tracks.size());
        return nullptr;
    }
    void dispose() override { *m_log << "dispose"; }

private:
    QStringList* m_log;
};

TEST_F(EditorTest, theOctaveCheckWatchesAtOnceWithoutAVocalTrackAndLaterWithOne) {
    QStringList log;
    // The factory is replaced before any screen opens, so each screen's check is a recorder.
    environment.makeOctaveCheck = [&log] { return std::make_unique<RecordingOctaveCheck>(&log); };
    openNew();
    EXPECT_EQ(log, QStringList({"watch 0"})); // no vocal: the check clears its state at once

    log.clear();
    auto project = std::make_shared<DeskProject>();
    auto vocal = std::make_shared<DeskTrack>();
    vocal->path = KIV_FIXTURES_DIR "/songfolder/audio/vocal.wav";
    vocal->name = "vocal";
    project->tracks.append(vocal);
    open(project);
    EXPECT_TRUE(log.isEmpty()); // it waits for the track set to settle
    // Popping queues deleteLater; sending DeferredDelete events destroys the screens now, before
    // the log is checked.
    shell.navigator().popToHome();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The first screen's check is released with it; the second never made one.
    EXPECT_EQ(log, QStringList({"dispose"}));
}

// A button that shows only an icon is named by its tooltip, for a screen reader: every one of the
// screen's, with a track (mute, export, remove), a selection (length and delete) and the quick
// syllable panel open (its close), and again after play and mute changed their tooltips.
TEST_F(EditorTest, everyIconOnlyButtonIsNamedByItsTooltip) {
    auto project = std::make_shared<DeskProject>();
    project->notes = {cellNote(60, 0, 480)};
    auto track = std::make_shared<DeskTrack>();
    track->path = "/songs/minus.mp3";
    track->name = "minus";
    project->tracks.append(track);
    DeskEditorScreen* screen = open(project);
    const DeskEditorWidgets& ui = screen->widgets();
    screen->state().selection.selectOnly(project->notes[0]);
    QTest::mouseClick(ui.quickSyllables, Qt::LeftButton);
    settle();
    ASSERT_NE(ui.syllablePanel, nullptr);
    // Counts the buttons with an icon and no text and checks that each has a tooltip and the same
    // accessible name. Buttons named with a qt_ prefix are skipped.
    const auto expectAllNamed = [screen](const char* when) {
        int iconOnly = 0;
        for (const QAbstractButton* button : screen->findChildren<QAbstractButton*>()) {
            // Qt's own (the menu bar's overflow arrow) are Qt's to name.
            if (button->icon().isNull() || !button->text().isEmpty() ||
                button->objectName().startsWith(QLatin1String("qt_")))
                continue;
            ++iconOnly;
            EXPECT_FALSE(button->toolTip().isEmpty()) << when;
            EXPECT_EQ(button->accessibleName(), button->toolTip()) << when;
        }
        // play, to start, quick syllables, import, follow, mute, export, remove, shorter, longer,
        // delete, the panel's close
        EXPECT_GE(iconOnly, 12) << when;
    };
    expectAllNamed("at first");
    EXPECT_EQ(ui.play->accessibleName(), "Играть (Пробел)");

    // Play and mute change their tooltips, so the accessible names must follow.
    QTest::mouseClick(ui.play, Qt::LeftButton);
    QTest::mouseClick(ui.tracks[0].mute, Qt::LeftButton);
    settle();
    EXPECT_EQ(ui.play->accessibleName(), "Пауза (Пробел)");
    EXPECT_EQ(ui.tracks[0].mute->accessibleName(), "Включить звук");
    expectAllNamed("after play and mute");
}

TEST_F(EditorTest, releasingTheScreenDisposesItsEngine) {
    openNew();
    // Holding the fake keeps it alive after the screen is deleted, so its call log can still be
    // read.
    std::shared_ptr<testing::FakePlayback> kept = engines.back();
    shell.navigator().pop();
    // Runs the screen's deferred deletion now, which disposes its engine.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(kept->calls.last(), "dispose");
}

} // namespace
} // namespace kiv
