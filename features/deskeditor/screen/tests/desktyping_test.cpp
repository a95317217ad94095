// What the user types, pastes or presses on the editor screen reaches the project and the files
// as typed: the toolbar's fields across undo and redo, the keys on the roll, the syllable field,
// and the screen's width whatever its bars show.
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskfield.h"
#include "rollfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

namespace kiv {
namespace {

using testing::note;

class TypingTest : public testing::RollTest {
protected:
    bool key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, 0, 0, 0, QString());
        QApplication::sendEvent(target, &event);
        settle();
        return event.isAccepted();
    }
    bool key(int key, Qt::KeyboardModifiers modifiers = {}) { return this->key(roll(), key, modifiers); }
    void focusRoll() {
        roll()->setFocus();
        settle();
    }
    // Types into the field in place of what it holds; with `enter`, Enter ends it, else Escape
    // hands the keys back to the roll without committing anything.
    void type(DeskField* field, const QString& text, bool enter) {
        field->lineEdit()->setFocus();
        field->lineEdit()->selectAll();
        testing::typeText(field->lineEdit(), text);
        QTest::keyClick(field->lineEdit(), enter ? Qt::Key_Return : Qt::Key_Escape);
        settle();
    }
    const DeskEditorWidgets& ui() const { return screen().widgets(); }
};

DeskNotes quarters(int count, int firstMidi = 60) {
    DeskNotes notes;
    for (int i = 0; i < count; ++i)
        notes.append(note(firstMidi + i % 12, 480 * i, 480));
    return notes;
}

// Nothing a bar shows may make the window wider than its 1280 px: not a filled toolbar, not the
// bottom bar's texts once a selection is dropped with notes left without syllable, not a long
// file stem in the menu bar's status.
TEST_F(TypingTest, noGestureWidensTheWindowWithFilledFieldsAndNotesWithoutSyllable) {
    auto project = std::make_shared<DeskProject>();
    project->artist = QStringLiteral("Новый Автор песни");
    project->title = QStringLiteral("Очень длинное название новой песни");
    project->notes = quarters(12);
    project->dir = QStringLiteral("/songs/x");
    project->fileStem = QString(120, QChar(u'ж'));
    open(project);
    EXPECT_EQ(ui().menuBar->status(), QStringLiteral("папка: ") + *project->fileStem);
    ASSERT_EQ(shell.width(), 1280);
    const auto widthStays = [this](const char* after) {
        settle();
        EXPECT_EQ(shell.width(), 1280) << after;
        EXPECT_LE(shell.minimumSizeHint().width(), 1280) << after;
    };
    press(at(60, 0, 10)); // a note selected
    release(at(60, 0, 10));
    widthStays("a note selected");
    drag(at(80, 4800), at(76, 6000)); // an empty band: nothing selected
    widthStays("an empty band");
    key(Qt::Key_A, Qt::ControlModifier);
    widthStays("all selected");
    drag(at(80, 4800), at(76, 6000));
    widthStays("an empty band again");
}

} // namespace
} // namespace kiv
