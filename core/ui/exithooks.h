#pragma once

#include <QObject>
#include <qcoro/qcorotask.h>

#include <functional>

namespace kiv {

// What an exit-request handler answers: the window may close, or it must stay.
enum class ExitAnswer { exit, cancel };

using ExitHandler = std::function<QCoro::Task<ExitAnswer>()>;

// An exit-request handler of a screen: while it lives and its owner is part of the main window's
// object tree, every request to close the window (the title bar's close button, Alt+F4) asks it.
// Registering is making one with its owner as parent, unregistering is deleting it (the owner
// deletes it with itself); a page taken off the navigator leaves the tree at once, so its hook
// is no longer asked. The window asks every hook, one after the other in the order they were
// made, and closes only when none answers cancel (see MainWindow). The handler runs on the UI
// thread; its task may wait (a dialog) and must check its own screen after every wait, as the
// window may have gone meanwhile. A handler that throws counts as cancel: losing unsaved edits
// is worse than a window that stays.
class ExitHook : public QObject {
    Q_OBJECT

public:
    ExitHook(QObject* owner, ExitHandler handler);

    // Creation order, for asking the hooks in the order they were registered.
    quint64 serial() const { return m_serial; }
    QCoro::Task<ExitAnswer> ask() const { return m_handler(); }

private:
    ExitHandler m_handler;
    quint64 m_serial;
};

} // namespace kiv
