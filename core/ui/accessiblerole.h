#pragma once

#include <QAccessible>

class QWidget;

namespace kiv {

// Gives `widget` the role that a screen reader announces for it, where the toolkit would guess
// it from the class: a checkable button of our own drawing reads as a check box unless told that
// it is one choice of several (RadioButton) or an entry of a list (ListItem); a plain container
// reads as nothing unless told that it is a List. A button keeps its text as its name, its checked
// state (as "checked" or, for a list entry, "selected") and its press. Call it first where the
// widget is built, before its text or state is set: the toolkit makes the widget's interface as
// soon as a change is announced, and keeps the first one it made. UI thread only.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

} // namespace kiv
