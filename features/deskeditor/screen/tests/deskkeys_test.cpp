// The editor's keys, clipboard and undo: key events as a layout delivers them (a logical key and
// the platform's scan code of its place), the selection's edits, and the history.
#include "core/ui/numbertexts.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "features/deskeditor/screen/deskphysicalkeys.h"
#include "features/deskeditor/screen/desksyllablepanel.h"
#include "rollfixture.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace kiv {
namespace {

using testing::note;

// X keycodes (evdev + 8) of the places of some letters.
constexpr quint32 kXa = 38, kXc = 54, kXn = 57, kXs = 39, kXv = 55, kXy = 29, kXz = 52;

// Each numbering reads only its own codes. The Windows code of S (0x1F) gives nothing under xkb,
// and the xkb code of S gives nothing under Windows. The place of N is not a shortcut letter, so
// it also gives nothing.
TEST(DeskPhysicalKeys, turnsEitherPlatformsScanCodesIntoThePlacesOfTheShortcutLetters) {
    // A usage of nullopt means the code is not the place of any shortcut letter.
    struct Case {
        DeskScanCodes numbering;
        quint32 scanCode;
        std::optional<int> usage;
    };
    const Case cases[] = {
        {DeskScanCodes::xkb, kXs, deskhid::s},      {DeskScanCodes::xkb, kXz, deskhid::z},
        {DeskScanCodes::xkb, kXy, deskhid::y},      {DeskScanCodes::xkb, kXa, deskhid::a},
        {DeskScanCodes::xkb, kXc, deskhid::c},      {DeskScanCodes::xkb, kXv, deskhid::v},
        {DeskScanCodes::xkb, 28, deskhid::t},       {DeskScanCodes::xkb, kXn, std::nullopt},
        {DeskScanCodes::xkb, 0x1F, std::nullopt},   {DeskScanCodes::xkb, 3, std::nullopt},
        {DeskScanCodes::windows, 0x1F, deskhid::s}, {DeskScanCodes::windows, 0x14, deskhid::t},
        {DeskScanCodes::windows, 0x2C, deskhid::z}, {DeskScanCodes::windows, 0x15, deskhid::y},
        {DeskScanCodes::windows, 0x1E, deskhid::a}, {DeskScanCodes::windows, 0x2E, deskhid::c},
        {DeskScanCodes::windows, 0x2F, deskhid::v}, {DeskScanCodes::windows, kXs, std::nullopt},
    };
    // The message names the numbering and the code, so a failing row can be found among the
    // others.
    for (const Case& c : cases)
        EXPECT_EQ(deskHidUsage(c.scanCode, c.numbering), c.usage)
            << (c.numbering == DeskScanCodes::xkb ? "xkb " : "windows ") << c.scanCode;
    EXPECT_EQ(deskScanCodesOf("xcb"), DeskScanCodes::xkb);
    EXPECT_EQ(deskScanCodesOf("wayland"), DeskScanCodes::xkb);
    EXPECT_EQ(deskScanCodesOf("windows"), DeskScanCodes::windows);
    EXPECT_EQ(deskScanCodesOf("offscreen"), DeskScanCodes::xkb); // built for Linux
}

// snapshot captures the project for sameAs comparisons. mutableState lets a test set the playhead
// or the selection directly, without a key or the pointer. item finds a menu action by its visible
// label.
class KeysTest : public testing::RollTest {
protected:
    DeskSnapshot snapshot() const { return DeskSnapshot::of(project()); }
    DeskEditorState& mutableState() { return screen().state(); }
    QAction* item(const char* label) const { return screen().widgets().menuBar->item(label); }
};

// The steps run in order on one project, so each count builds on the ones before. Ctrl+Ф at the A
// place selects all three notes, С at C copies them, М at V pastes them (3 to 6), and Я at Z
// undoes the paste (back to 3, with nothing more to undo). After that, Latin Z and Y undo and redo
// in turn. Т at the N place is not a shortcut place, so the screen does not take it and nothing
// changes.
TEST_F(KeysTest, letterShortcutsWorkByPlaceWithACyrillicLayoutAndByLetterWithALatinOne) {
    open({note(60, 0, 480), note(62, 480, 480), note(64, 960, 480)});
    focusRoll();
    // A null snack leaves the snack bar unchecked. taken is what key() must return, that is,
    // whether the screen consumed the event.
    struct Step {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        int notesAfter;
        const char* snack; // none: not looked at
        bool taken = true;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Step steps[] = {
        {"Ctrl+Ф at A", 0x0424, ctrl, kXa, 3, "Выделено нот: 3"},
        {"Ctrl+С at C", 0x0421, ctrl, kXc, 3, "Скопировано нот: 3"},
        {"Ctrl+М at V", 0x041C, ctrl, kXv, 6, "Вставлено нот: 3"},
        {"Ctrl+Я at Z", 0x042F, ctrl, kXz, 3, "Отменено · больше отменять нечего"},
        {"Ctrl+Н at Y", 0x041D, ctrl, kXy, 6, "Возвращено"},
        {"Ctrl+Z", Qt::Key_Z, ctrl, kXz, 3, nullptr},
        {"Ctrl+Shift+Z", Qt::Key_Z, ctrl | Qt::ShiftModifier, kXz, 6, "Возвращено"},
        {"Ctrl+Z again", Qt::Key_Z, ctrl, kXz, 3, nullptr},
        {"Ctrl+Y", Qt::Key_Y, ctrl, kXy, 6, "Возвращено"},
        {"Ctrl+Z once more", Qt::Key_Z, ctrl, kXz, 3, nullptr},
        // German layout: the key printed Y sits where Z sits elsewhere; the letter counts.
        {"Ctrl+Y at Z", Qt::Key_Y, ctrl, kXz, 6, "Возвращено"},
        {"Ctrl+Т at N", 0x0422, ctrl, kXn, 6, nullptr, false},
        {"Ctrl+Ы at S", 0x042B, ctrl, kXs, 6, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // key() sends the logical key together with the scan code of its place, as a layout
        // delivers them.
        EXPECT_EQ(key(step.key, step.modifiers, step.scanCode), step.taken);
        EXPECT_EQ(project().notes.size(), step.notesAfter);
        if (step.snack) {
            EXPECT_EQ(snackText(), step.snack);
        }
    }

    // Right moves the selection (the three pasted notes) a cell and leaves the view where it was;
    // the repeats of a held key do nothing.
    ASSERT_EQ(state().selection.size(), 0); // a restore clears the selection
    // The last restore left nothing selected, so the selection is made again before Right has
    // anything to move.
    key(Qt::Key_A, ctrl, kXa);
    const std::int64_t start = project().notes[0]->startTick;
    const double scroll = roll()->scrollX();
    EXPECT_TRUE(key(Qt::Key_Right));
    // One Right moves the selection by 120 ticks, which is one cell.
    EXPECT_EQ(project().notes[0]->startTick, start + 120);
    EXPECT_EQ(roll()->scrollX(), scroll);
    // The final true marks the event as an auto-repeat. The screen does not take it, and the note
    // stays one cell on.
    EXPECT_FALSE(key(Qt::Key_Right, {}, 0, true));
    EXPECT_EQ(project().notes[0]->startTick, start + 120);
}

// Ctrl+A then Right makes exactly one history step, and edited is the project after it. Undo
// inside a text field must change only the field's text, never the project or its history.
TEST_F(KeysTest, aTextFieldKeepsItsOwnUndoAndEscapeGivesTheKeysBackToTheRoll) {
    open({note(60, 0, 480)});
    focusRoll();
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Right); // one step in the history
    ASSERT_EQ(undoSteps(), 1);
    const DeskSnapshot edited = snapshot();

    QLineEdit* title = screen().widgets().title->lineEdit();
    title->setFocus();
    // end(false) puts the cursor at the end without selecting, so the typed x is appended to the
    // default title.
    title->end(false);
    QTest::keyClicks(title, "x");
    EXPECT_EQ(title->text(), "Новый проектx");
    // Latin Ctrl+Z reaches the field's own undo. It removes the x while the project history stays
    // at one step.
    QTest::keyClick(title, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(title->text(), "Новый проект");
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_TRUE(snapshot().sameAs(edited));
    // The field does not know Я as its undo key: the screen sees it and leaves it to the field.
    QTest::keyClicks(title, "x");
    // This overload of key sends the event to the given widget rather than to the roll.
    key(title, 0x042F, Qt::ControlModifier, kXz);
    // The x is still there: the field did not undo on Я, and the project was not undone either.
    EXPECT_EQ(title->text(), "Новый проектx");
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_TRUE(snapshot().sameAs(edited));

    EXPECT_TRUE(key(title, Qt::Key_Escape));
    EXPECT_TRUE(roll()->hasFocus());
    // With the roll already focused, Escape is not taken.
    EXPECT_FALSE(key(Qt::Key_Escape));
    EXPECT_TRUE(roll()->hasFocus());

    // The quick syllable panel's text box is a text of many lines, and keeps Ctrl+Я as well.
    QTest::mouseClick(screen().widgets().quickSyllables, Qt::LeftButton);
    // settle lets the panel appear before it is looked up.
    settle();
    ASSERT_NE(screen().widgets().syllablePanel, nullptr);
    QPlainTextEdit* text = screen().widgets().syllablePanel->textEdit();
    text->setFocus();
    QTest::keyClicks(text, "x");
    key(text, 0x042F, Qt::ControlModifier, kXz);
    // The x typed into the panel survives Ctrl+Я, just as in the title field.
    EXPECT_TRUE(text->toPlainText().endsWith("x"));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_TRUE(snapshot().sameAs(edited));
}

// Each edit of a drawn note is one step: undo gives the project as it was before, redo as it was
// after, and neither touches speed, key or tracks.
TEST_F(KeysTest, undoAndRedoOfEachEditGiveTheProjectBeforeAndAfterIt) {
    using Edit = std::function<void()>;
    // The middle of the note drawn at row 64, cell 4. x is 4 cells × 24 px plus 48 px, half of the
    // note's 96 px (480 ticks). y is the middle of row 64, counted down from the top row 84 at 16
    // px a row.
    const QPointF noteMiddle = QPointF(4 * 24 + 48, (84 - 64 + 0.5) * 16);
    // Each case is a single edit, applied to a freshly opened project.
    struct Case {
        const char* what;
        Edit edit;
    };
    const Case cases[] = {
        {"draw",
         [this] {
             // Two presses at one point 100 ms apart make a double click on empty grid, which
             // draws a note at row 67, cell 8.
             press(at(67, 960));
             release(at(67, 960));
             press(at(67, 960), Qt::LeftButton, 100);
             release(at(67, 960));
         }},
        {"right-button delete",
         [this, noteMiddle] {
             // The right button on a note deletes it.
             press(noteMiddle, Qt::RightButton);
             release(noteMiddle, Qt::RightButton);
         }},
        {"move", [this, noteMiddle] { drag(noteMiddle, noteMiddle + QPointF(48, -16)); }},
        {"edge drag", [this] { drag(at(64, 960, -2), at(64, 960 + 240, -2)); }},
        {"nudge", [this] { key(Qt::Key_Right); }},
        {"octave shift", [this] { key(Qt::Key_Up, Qt::ShiftModifier); }},
        {"delete", [this] { key(Qt::Key_Delete); }},
        {"paste",
         [this] {
             key(Qt::Key_C, Qt::ControlModifier);
             // The playhead is counted in cells, so the paste lands at cell 20.
             mutableState().playhead = 20;
             key(Qt::Key_V, Qt::ControlModifier);
         }},
        {"offset",
         [this] {
             QLineEdit* offset = screen().widgets().offset->lineEdit();
             offset->setFocus();
             offset->selectAll();
             // Return commits the typed offset, and settle lets the commit run before the snapshot
             // is taken.
             QTest::keyClicks(offset, "250");
             QTest::keyClick(offset, Qt::Key_Return);
             settle();
         }},
        {"BPM Enter",
         [this] {
             QLineEdit* bpm = screen().widgets().bpm->lineEdit();
             bpm->setFocus();
             bpm->selectAll();
             QTest::keyClicks(bpm, "90");
             QTest::keyClick(bpm, Qt::Key_Return);
             settle();
         }},
    };
    // Speed, transpose and one track are set beforehand, so the checks after undo and redo can
    // prove the history leaves them alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto project = std::make_shared<DeskProject>();
        project->speed = 1.25;
        project->transpose = 2;
        auto track = std::make_shared<DeskTrack>();
        track->path = "/songs/minus.mp3";
        track->name = "minus";
        project->tracks.append(track);
        open(project);
        // The note is drawn with a double click and selected.
        press(at(64, 480));
        release(at(64, 480));
        press(at(64, 480), Qt::LeftButton, 100);
        release(at(64, 480));
        ASSERT_EQ(project->notes.size(), 1);
        focusRoll();
        // These are taken after the drawing, so only the case's own edit is counted.
        const DeskSnapshot before = snapshot();
        const int stepsBefore = undoSteps();
        c.edit();
        const DeskSnapshot after = snapshot();
        EXPECT_FALSE(after.sameAs(before));
        EXPECT_EQ(undoSteps(), stepsBefore + 1);
        // The offset and BPM cases leave focus in a field, where Ctrl+Z would go to the field's
        // own undo.
        focusRoll();
        // The current count marks where the calls made by the undo begin.
        const qsizetype calls = engine().calls.size();
        key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(snapshot().sameAs(before));
        EXPECT_TRUE(engine().calls.mid(calls).contains("scheduleGuide")); // the guide follows
        // After undo, the engine offset, in seconds from milliseconds, and both fields show the
        // restored values.
        EXPECT_DOUBLE_EQ(engine().trackOffsetSec, before.offsetMs / 1000.0);
        EXPECT_EQ(screen().widgets().bpm->text(), fieldDecimal(before.bpm));
        EXPECT_EQ(screen().widgets().offset->text(), QString::number(before.offsetMs));
        key(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_TRUE(snapshot().sameAs(after));
        EXPECT_DOUBLE_EQ(engine().trackOffsetSec, after.offsetMs / 1000.0);
        EXPECT_EQ(screen().widgets().offset->text(), QString::number(after.offsetMs));
        // Speed, transpose and the track object survive both undo and redo.
        EXPECT_DOUBLE_EQ(project->speed, 1.25);
        EXPECT_EQ(project->transpose, 2);
        ASSERT_EQ(project->tracks.size(), 1);
        EXPECT_EQ(project->tracks[0], track);
        // The track still equals one built from its path, name, 0.8 and false, so neither undo nor
        // redo rewrote it.
        EXPECT_EQ(*track, (DeskTrack{"/songs/minus.mp3", "minus", 0.8, false}));
        EXPECT_TRUE(state().session->dirty());
        // Popping the editor lets the next case open a project anew.
        shell.navigator().pop();
        settle();
    }
}

// 201 nudges overflow the 200-step history, so the oldest step is dropped. The snack counts the
// steps left and uses Russian plural forms (шаг, шага, шагов). The 200th undo says nothing is
// left, and the 201st finds nothing to undo.
TEST_F(KeysTest, theHistoryKeeps200StepsAndSaysHowManyAreLeft) {
    open({note(60, 0, 480)});
    focusRoll();
    key(Qt::Key_A, Qt::ControlModifier);
    for (int i = 0; i < 201; ++i)
        key(Qt::Key_Right);
    EXPECT_EQ(undoSteps(), 200);
    const std::map<int, QString> said = {
        {1, "Отменено · можно отменить ещё 199 шагов"}, {195, "Отменено · можно отменить ещё 5 шагов"},
        {198, "Отменено · можно отменить ещё 2 шага"},  {199, "Отменено · можно отменить ещё 1 шаг"},
        {200, "Отменено · больше отменять нечего"},     {201, "Отменять нечего"},
    };
    for (int i = 1; i <= 201; ++i) {
        key(Qt::Key_Z, Qt::ControlModifier);
        // Only the counts present in the map are checked.
        if (said.count(i)) {
            EXPECT_EQ(snackText(), said.at(i)) << i;
        }
    }
    // The first of the 201 steps is gone: the note stays a cell to the right.
    EXPECT_EQ(project().notes[0]->startTick, 120);

    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(project().notes[0]->startTick, 240);
    key(Qt::Key_A, Qt::ControlModifier);
    // A new edit after an undo empties the redo list, so Ctrl+Y finds nothing.
    key(Qt::Key_Left); // a new edit after an undo
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(snackText(), "Возвращать нечего");
}

// Paste rounds the playhead to the nearest cell and keeps the notes' spacing. With 3.6 it lands at
// cell 4 (480 and 720 ticks); with 10 it lands at 1200 and 1440. The pasted notes become the
// selection.
TEST_F(KeysTest, pasteLandsAtTheCursorsNearestCellAndOctaveShiftsKeepTheNotesOnTheGrid) {
    open({note(60, 960, 240), note(62, 1200, 240)});
    focusRoll();
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    mutableState().playhead = 3.6;
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(project().notes.size(), 4);
    EXPECT_EQ(project().notes[2]->startTick, 480);
    EXPECT_EQ(project().notes[3]->startTick, 720);
    EXPECT_EQ(state().selection.notes(), DeskNotes({project().notes[2], project().notes[3]}));
    mutableState().playhead = 10;
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(project().notes.size(), 6);
    EXPECT_EQ(project().notes[4]->startTick, 1200);
    EXPECT_EQ(project().notes[5]->startTick, 1440);
    EXPECT_EQ(state().selection.size(), 2);

    // Two selected notes an octave down; the view moves 12 rows with them.
    roll()->jumpToY(0);
    // Without room for 12 rows of 16 px, the scroll check below would be clamped.
    ASSERT_GE(roll()->maxScrollY(), 12 * 16);
    const int steps = undoSteps();
    EXPECT_TRUE(key(Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_EQ(snackText(), "Нот: 2 — на октаву вниз · Ctrl+Z — отменить");
    // The selected notes, the second pasted pair at 60 and 62, go down to 48 and 50.
    EXPECT_EQ(project().notes[4]->midi, 48);
    EXPECT_EQ(project().notes[5]->midi, 50);
    EXPECT_EQ(roll()->scrollY(), 12 * 16);
    EXPECT_EQ(undoSteps(), steps + 1);

    // Up at 80 would leave the grid: nothing changes.
    project().notes[4]->midi = 80;
    mutableState().selection.selectOnly(project().notes[4]);
    key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(snackText(), "Не влезет в сетку C2–C6");
    EXPECT_EQ(project().notes[4]->midi, 80);
    EXPECT_EQ(undoSteps(), steps + 1);
    // Up at the top row stays there.
    project().notes[4]->midi = 84;
    // Plain Up moves a note one row, but 84 is the top row.
    key(Qt::Key_Up);
    EXPECT_EQ(project().notes[4]->midi, 84);

    // Nothing selected: the octave keys say how to select, Delete says nothing.
    mutableState().selection.clear();
    const int count = static_cast<int>(project().notes.size());
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(snackText(), "Выдели ноты (Ctrl+A — все), потом Shift+↑/↓");
    // Clearing the snack bars first means the empty text after Delete proves that Delete said
    // nothing.
    shell.snackBars().removeAll();
    key(Qt::Key_Delete);
    EXPECT_EQ(project().notes.size(), count);
    EXPECT_EQ(snackText(), "");
}

// The press is 2 px inside the right edge. The 120-tick move makes the note 600 long. Ctrl+Z in
// the middle of the drag restores the note and ends the gesture, so later moves and the release
// change nothing and leave no step.
TEST_F(KeysTest, undoInTheMiddleOfAnEdgeDragEndsTheDragSafely) {
    open({note(60, 0, 480)});
    const DeskSnapshot before = snapshot();
    press(at(60, 480, -2));
    moveTo(at(60, 480 + 120, -2));
    ASSERT_EQ(project().notes[0]->durationTicks, 600);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(snapshot().sameAs(before));
    moveTo(at(60, 480 + 360, -2));
    release(at(60, 480 + 360, -2));
    settle();
    EXPECT_TRUE(snapshot().sameAs(before));
    EXPECT_TRUE(std::holds_alternative<DeskIdle>(state().gesture));
    EXPECT_EQ(undoSteps(), 0);
}

// Items follow the state. An empty project enables none. Notes enable select-all. A selection adds
// delete and both octave shifts. Copying adds paste, and an edit adds undo. A restore clears the
// selection, which disables delete.
TEST_F(KeysTest, theEditMenusItemsAreEnabledUnderTheirConditionsAndAct) {
    const char* const items[] = {"Отменить",           "Вернуть",      "Выделить всё", "Вставить у курсора",
                                 "Удалить выделенное", "Октава вверх", "Октава вниз"};
    // Labels are collected in the order of items, so the expected lists follow that order.
    auto enabled = [&] {
        QStringList on;
        for (const char* label : items)
            if (item(label)->isEnabled())
                on << label;
        return on;
    };
    open();
    EXPECT_EQ(enabled(), QStringList());
    open({note(60, 0, 480), note(62, 480, 480)});
    EXPECT_EQ(enabled(), QStringList({"Выделить всё"}));
    item("Выделить всё")->trigger();
    settle();
    EXPECT_EQ(state().selection.size(), 2);
    EXPECT_EQ(enabled(), QStringList({"Выделить всё", "Удалить выделенное", "Октава вверх", "Октава вниз"}));
    // Копировать is not in the checked list, but it fills the clipboard that enables paste.
    item("Копировать")->trigger();
    item("Октава вверх")->trigger();
    settle();
    EXPECT_EQ(project().notes[0]->midi, 72);
    EXPECT_EQ(enabled(), QStringList({"Отменить", "Выделить всё", "Вставить у курсора", "Удалить выделенное",
                                      "Октава вверх", "Октава вниз"}));
    item("Октава вниз")->trigger();
    // Undo takes back the octave down, so the note is at 72 again.
    item("Отменить")->trigger();
    settle();
    EXPECT_EQ(project().notes[0]->midi, 72);
    EXPECT_TRUE(item("Вернуть")->isEnabled());
    EXPECT_FALSE(item("Удалить выделенное")->isEnabled()); // the restore cleared the selection
    item("Вернуть")->trigger();
    settle();
    EXPECT_EQ(project().notes[0]->midi, 60);
    item("Выделить всё")->trigger();
    item("Удалить выделенное")->trigger();
    settle();
    EXPECT_TRUE(project().notes.isEmpty());
    // Paste at the cursor brings the two copied notes back after they were deleted.
    item("Вставить у курсора")->trigger();
    settle();
    EXPECT_EQ(project().notes.size(), 2);
    EXPECT_EQ(project().notes[0]->midi, 60);
}

} // namespace
} // namespace kiv
