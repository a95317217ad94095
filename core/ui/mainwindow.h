#pragma once

#include <QPointer>
#include <QWidget>

namespace kiv {

// The one top-level window of the program. The host makes it hidden, with its title and frame;
// the app's entry hands it the root view, and the window shows itself then, with its first frame.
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

signals:
    // The window has been shown with its root view for the first time.
    void firstShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitFrame();

    QPointer<QWidget> m_root;
    QPoint m_origin;
    QSize m_frameSize;
    bool m_frameFitted = false;
    bool m_announcedShown = false;
};

} // namespace kiv
