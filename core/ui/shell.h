#pragma once

#include <QWidget>

namespace kiv {

class DialogHost;
class Navigator;
class SnackBarHost;

// The frame every screen lives in: one navigator filling the shell, with the dialog host over it
// and the snack-bar host over both (a message stays readable while a sheet is open). Screens find
// the three from any of their widgets (Navigator::of, DialogHost::of, SnackBarHost::of). The
// shell owns them; they live as long as it does. UI thread only.
class Shell : public QWidget {
    Q_OBJECT

public:
    explicit Shell(QWidget* parent = nullptr);

    // The shell that `widget` sits in, or none.
    static Shell* of(const QWidget* widget);

    Navigator& navigator() const { return *m_navigator; }
    DialogHost& dialogs() const { return *m_dialogs; }
    SnackBarHost& snackBars() const { return *m_snackBars; }

private:
    Navigator* m_navigator;
    DialogHost* m_dialogs;
    SnackBarHost* m_snackBars;
};

namespace detail {
// The nearest `Part` among `widget` and its parents, or the one of the shell it sits in: what the
// of() lookups of the navigator and the hosts answer.
template <typename Part> Part* lookUp(const QWidget* widget, Part& (Shell::*inShell)() const) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* part = qobject_cast<Part*>(const_cast<QWidget*>(w)))
            return part;
        if (auto* shell = qobject_cast<const Shell*>(w))
            return &(shell->*inShell)();
    }
    return nullptr;
}
} // namespace detail

} // namespace kiv
