#include "features/deskeditor/screen/deskeditorscreen.h"

#include "features/deskeditor/roll/deskrollview.h"
#include "features/deskeditor/document/desktasks.h"

#include <QKeyEvent>

namespace kiv {

// The screen is the parent of every control on it, so it receives each key press that the
// focused control leaves alone: all of them while the roll has the focus, and from a text field
// the keys a field has no use for (F5), while Space and the letters stay with the field.
void DeskEditorScreen::keyPressEvent(QKeyEvent* event) {
    if (onKey(*event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Answers whether the key was handled. The steps run in the order of the editor's key table; the
// steps of the operations that the editor does not have yet (saving, the trial, undo, syllables,
// the clipboard, the selection and arrow keys) leave their keys alone.
bool DeskEditorScreen::onKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat())
        return false;
    const int key = event.key();
    if (key == Qt::Key_F5) {
        deskStartDetached(togglePlay());
        return true;
    }
    if (!m_ui.roll->hasFocus()) {
        if (key != Qt::Key_Escape)
            return false;
        giveKeysBack();
        return true;
    }
    const bool ctrl = event.modifiers().testFlag(Qt::ControlModifier);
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
    if (key == Qt::Key_Space) {
        deskStartDetached(togglePlay());
        return true;
    }
    return false;
}

} // namespace kiv
