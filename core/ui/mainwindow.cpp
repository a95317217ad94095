#include "mainwindow.h"

#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace kiv {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void MainWindow::placeFrame(QPoint origin, QSize frameSize) {
    m_origin = origin;
    m_frameSize = frameSize;
    m_frameFitted = false;
    // move() places the frame of a top-level window; resize() sizes its client area, which is
    // corrected once the window manager has told us its frame.
    move(origin);
    resize(frameSize);
}

void MainWindow::setRootView(QWidget* root) {
    if (m_root) {
        layout()->removeWidget(m_root);
        m_root->deleteLater();
    }
    m_root = root;
    layout()->addWidget(root);
    show();
    // The platform window exists once shown; its first expose is the first frame on screen.
    if (!m_announcedShown) windowHandle()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        fitFrame();
        if (!m_announcedShown) {
            m_announcedShown = true;
            windowHandle()->removeEventFilter(this);
            emit firstShown();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::fitFrame() {
    if (m_frameFitted || !m_frameSize.isValid() || !windowHandle()) return;
    const QMargins frame = windowHandle()->frameMargins();
    m_frameFitted = true;
    if (frame.isNull()) return;
    resize(m_frameSize.width() - frame.left() - frame.right(), m_frameSize.height() - frame.top() - frame.bottom());
    move(m_origin);
}

} // namespace kiv
