#pragma once

#include "host/startup.h"
#include "host/win32/embedding.h"
#include "host/win32/win32window.h"

#include <memory>

namespace kiv {

// The main window: it starts the engine on its project, registers the native plug-ins, takes the
// engine's view as its content and shows itself on the app's first frame. The engine shuts down
// when the window goes.
class EngineWindow : public Win32Window {
public:
    EngineWindow(embedding::EmbeddingApi& engine, EngineProject project,
                 WindowAttributeWriter writeAttribute = nullptr);
    ~EngineWindow() override;

protected:
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool onWindowCreated() override;
    void onWindowDestroyed() override;

private:
    embedding::EmbeddingApi& m_engine;
    EngineProject m_project;
    std::unique_ptr<embedding::ViewController> m_controller;
};

} // namespace kiv
