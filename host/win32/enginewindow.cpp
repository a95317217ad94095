#include "host/win32/enginewindow.h"

#include "host/win32/plugins.h"

#include <iostream>
#include <utility>

namespace kiv {

EngineWindow::EngineWindow(embedding::EmbeddingApi& engine, EngineProject project,
                           WindowAttributeWriter writeAttribute)
    : Win32Window(engine, writeAttribute), m_engine(engine), m_project(std::move(project)) {}

// The base's destructor destroys the window but can no longer reach onWindowDestroyed here: the
// engine is shut down first, while the window it draws into still exists.
EngineWindow::~EngineWindow() {
    m_controller.reset();
}

bool EngineWindow::onWindowCreated() {
    if (!Win32Window::onWindowCreated())
        return false;

    const RECT area = clientArea();
    // An engine that cannot start the project has said why; a controller that cannot be made is
    // ours to report.
    std::unique_ptr<embedding::Engine> engine = m_engine.createEngine(m_project);
    if (!engine)
        return false;
    m_controller =
        m_engine.createViewController(area.right - area.left, area.bottom - area.top, std::move(engine));
    if (!m_controller) {
        std::cerr << "Failed to create view controller." << std::endl;
        return false;
    }
    embedding::View* view = m_controller->view();
    if (!view)
        return false;

    embedding::Engine& running = m_controller->engine();
    registerNativePlugins(running);
    setContent(view->nativeWindow());
    // Hidden until the app has drawn, so that no empty frame is ever seen.
    running.setNextFrameCallback([this] { show(); });
    // An app that failed to start draws nothing, and its hidden window could never be closed: the
    // program ends instead, with the code of a failed start.
    running.setStartFailureCallback([] { PostQuitMessage(1); });
    m_controller->forceRedraw();
    return true;
}

LRESULT EngineWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (m_controller) {
        if (const std::optional<LRESULT> result =
                m_controller->handleTopLevelWindowProc(window, message, wparam, lparam))
            return *result;
        if (message == WM_FONTCHANGE)
            m_controller->engine().reloadSystemFonts();
    }
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

void EngineWindow::onWindowDestroyed() {
    m_controller.reset();
}

} // namespace kiv
