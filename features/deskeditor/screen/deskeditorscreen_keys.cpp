// The editor's keys: one handler for the whole screen, in a fixed order of steps.
#include "core/base/tasks.h"
#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/screen/deskeditorscreen.h"
#include "features/deskeditor/screen/deskphysicalkeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kiv {

namespace {

bool isLatinLetter(int key) {
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

} // namespace

// The screen is the parent of every control on it, so it receives each key press that the
// focused control leaves alone: all of them while the roll has the focus, and from a text field
// the keys a field has no use for (F5, Ctrl+S, Escape), while Space and the letters stay with it.
void DeskEditorScreen::keyPressEvent(QKeyEvent* event) {
    if (onKey(*event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// A letter shortcut's key: the printed letter, or the letter's place on the keyboard. The place
// counts only when the printed key is no Latin letter: with a Cyrillic layout Ctrl+Ы saves, while
// on a German layout, where Y and Z trade places, Ctrl with the key printed Y redoes rather than
// undoing because it sits where Z sits elsewhere.
bool DeskEditorScreen::isKey(const QKeyEvent& event, Qt::Key letter, int hidUsage) {
    if (event.key() == letter)
        return true;
    if (isLatinLetter(event.key()))
        return false;
    const std::optional<int> usage =
        deskHidUsage(event.nativeScanCode(), deskScanCodesOf(QGuiApplication::platformName()));
    return usage == hidUsage;
}

// Whether the focus is in an editable text, which then keeps Ctrl+Z and Ctrl+Y for its own undo.
bool DeskEditorScreen::typing() {
    for (const QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (const auto* line = qobject_cast<const QLineEdit*>(widget))
            return !line->isReadOnly();
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
            return !plain->isReadOnly();
        if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
            return !rich->isReadOnly();
        if (widget->isWindow())
            break;
    }
    return false;
}

// Answers whether the key was handled. Saving, the trial and play/pause work wherever the focus
// is; undo and redo wherever no text is being typed; the editing keys only on the roll.
bool DeskEditorScreen::onKey(const QKeyEvent& event) {
    // Releases and the repeats of a held key: an arrow held down moves the selection one step.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const int key = event.key();
    const bool ctrl = event.modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);

    if (ctrl && isKey(event, Qt::Key_S, deskhid::s)) {
        startDetached(save());
        return true;
    }
    if (ctrl && isKey(event, Qt::Key_T, deskhid::t)) {
        if (m_operations.onTest)
            m_operations.onTest();
        return true;
    }
    if (key == Qt::Key_F5) {
        startDetached(togglePlay());
        return true;
    }
    if (ctrl && !typing() && isKey(event, Qt::Key_Z, deskhid::z)) {
        if (shift)
            redoOnce();
        else
            undoOnce();
        return true;
    }
    if (ctrl && !typing() && isKey(event, Qt::Key_Y, deskhid::y)) {
        redoOnce();
        return true;
    }
    if (!m_ui.roll->hasFocus()) {
        // The focused control keeps every other key; Escape hands the keys back to the roll.
        if (key != Qt::Key_Escape)
            return false;
        giveKeysBack();
        return true;
    }
    if (key == Qt::Key_F2) {
        editSyllable();
        return true;
    }
    if (ctrl && isKey(event, Qt::Key_A, deskhid::a)) {
        selectAll();
        return true;
    }
    // The keypad's minus zooms out, its plus does not zoom in.
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    if (ctrl && (key == Qt::Key_Equal || (key == Qt::Key_Plus && !keypad))) {
        zoom(1.25);
        return true;
    }
    if (ctrl && key == Qt::Key_Minus) {
        zoom(0.8);
        return true;
    }
    if (ctrl && isKey(event, Qt::Key_C, deskhid::c)) {
        copy();
        return true;
    }
    if (ctrl && isKey(event, Qt::Key_V, deskhid::v)) {
        paste();
        return true;
    }
    switch (key) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        deleteSel();
        return true;
    case Qt::Key_Space:
        startDetached(togglePlay());
        return true;
    case Qt::Key_Left:
        nudgeSel(-1, 0);
        return true;
    case Qt::Key_Right:
        nudgeSel(1, 0);
        return true;
    case Qt::Key_Up:
        if (shift)
            shiftOctave(1);
        else
            nudgeSel(0, 1);
        return true;
    case Qt::Key_Down:
        if (shift)
            shiftOctave(-1);
        else
            nudgeSel(0, -1);
        return true;
    default:
        return false;
    }
}

} // namespace kiv
