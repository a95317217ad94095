/*
 * Declares the Win32 start-up platform, which borrows the engine it is given and owns the main
 * window it creates. The engine must outlive this object, and the window lasts from
 * createMainWindow until destroyMainWindow or until this object is destroyed.
 */
#pragma once

#include "host/startup.h"
#include "host/win32/embedding.h"
#include "host/win32/enginewindow.h"

#include <memory>

namespace kiv {

// Start-up's facilities on Win32, with the main window an EngineWindow on the given engine.
class Win32StartupPlatform : public StartupPlatform {
public:
    explicit Win32StartupPlatform(embedding::EmbeddingApi& engine) : m_engine(engine) {}

    bool attachToParentConsole() override;
    bool debuggerPresent() override;
    void openDebugConsole() override;
    void initializeCom() override;
    void uninitializeCom() override;
    std::wstring executableFolder() override;
    std::vector<std::string> commandLineArguments() override;
    bool createMainWindow(const EngineProject& project, std::wstring_view title, WindowPoint origin,
                          WindowSize size) override;
    void setQuitOnClose(bool quit) override;
    int runMessageLoop() override;
    void destroyMainWindow() override;

private:
    embedding::EmbeddingApi& m_engine;
    // Empty until createMainWindow runs and again after destroyMainWindow.
    std::unique_ptr<EngineWindow> m_window;
};

} // namespace kiv
