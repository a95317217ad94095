#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

namespace kiv {

// The one top-level window of the program. The host makes it hidden, with its title and frame;
// the app's entry hands it the root view, and the window shows itself then, with its first frame.
//
// A request to close it (title bar, Alt+F4, close()) goes through the exit hooks of its tree
// (ExitHook): the window stays while they are asked, each in turn, and closes once every one has
// answered and none said cancel; with no hook, or hooks that answer at once, it closes at once.
// A request that arrives while the hooks are still being asked starts nothing new.
// UI thread only.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Places the outer frame (title bar and borders included) at `origin` with `frameSize`, in
    // logical pixels. Where the window manager adds a frame, the client area is shrunk by it once
    // the frame is known.
    void placeFrame(QPoint origin, QSize frameSize);

    // Makes `root` the content of the window (the window owns it) and shows the window.
    void setRootView(QWidget* root);
    QWidget* rootView() const { return m_root; }

    // Ends the application without asking the exit hooks: the menu's "Выход", which has asked
    // its own question before. The event loop ends with code 0; nothing is asked or saved.
    static void endApplication();

signals:
    // The window has been shown with its root view for the first time.
    void firstShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fitFrame();
    QCoro::Task<void> askExitHooks();

    QPointer<QWidget> m_root;
    QPoint m_origin;
    QSize m_frameSize;
    bool m_frameFitted = false;
    bool m_announcedShown = false;
    bool m_askingHooks = false;
    bool m_insideCloseEvent = false;
    bool m_exitAgreed = false;
};

} // namespace kiv
