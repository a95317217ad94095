#include "mainwindow.h"

#include "core/ui/exithooks.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace kiv {

namespace {

std::vector<QPointer<ExitHook>> hooksInOrder(const QObject* root) {
    QList<ExitHook*> found = root->findChildren<ExitHook*>();
    std::sort(found.begin(), found.end(),
              [](const ExitHook* a, const ExitHook* b) { return a->serial() < b->serial(); });
    return std::vector<QPointer<ExitHook>>(found.begin(), found.end());
}

} // namespace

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
    if (!m_announcedShown)
        windowHandle()->installEventFilter(this);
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

void MainWindow::endApplication() {
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_exitAgreed) {
        m_exitAgreed = false;
        event->accept();
        return;
    }
    event->ignore();
    if (m_askingHooks)
        return;
    m_askingHooks = true;
    // When every hook answers without waiting, the chain has finished by the time it returns here
    // and this very request closes the window: a close() from inside closeEvent would be ignored.
    m_insideCloseEvent = true;
    askExitHooks();
    m_insideCloseEvent = false;
    if (m_exitAgreed) {
        m_exitAgreed = false;
        event->accept();
    }
}

QCoro::Task<void> MainWindow::askExitHooks() {
    QPointer<MainWindow> self(this);
    const std::vector<QPointer<ExitHook>> hooks = hooksInOrder(this);
    bool cancelled = false;
    // Every hook is asked even after one has cancelled, so that each sees the request; they are
    // asked one at a time so that no two questions are ever on screen together.
    for (std::size_t i = 0; i < hooks.size(); ++i) {
        if (!hooks[i])
            continue; // unregistered while an earlier one was asked
        ExitAnswer answer = ExitAnswer::cancel;
        try {
            QCoro::Task<ExitAnswer> asked = hooks[i]->ask();
            answer = co_await asked;
        } catch (...) {
            answer = ExitAnswer::cancel;
        }
        if (!self)
            co_return;
        if (answer == ExitAnswer::cancel)
            cancelled = true;
    }
    m_askingHooks = false;
    if (cancelled)
        co_return;
    m_exitAgreed = true;
    if (!m_insideCloseEvent)
        close();
}

void MainWindow::fitFrame() {
    if (m_frameFitted || !m_frameSize.isValid() || !windowHandle())
        return;
    const QMargins frame = windowHandle()->frameMargins();
    m_frameFitted = true;
    if (frame.isNull())
        return;
    resize(m_frameSize.width() - frame.left() - frame.right(),
           m_frameSize.height() - frame.top() - frame.bottom());
    move(m_origin);
}

} // namespace kiv
