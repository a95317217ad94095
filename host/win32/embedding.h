#pragma once

// The UI engine as the host embeds it: our own statement of the operations the host calls, so that
// the host builds and is tested against any engine behind it (the stand-in in standin/ here). All
// calls are made on the host's one thread.

#include "host/startup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <windows.h>

namespace kiv::embedding {

// What the engine hands a plug-in's registration entry. The host only passes it on.
class PluginRegistrar {
protected:
    ~PluginRegistrar() = default;
};

// A running engine: the app library loaded and its entry started.
class Engine {
public:
    virtual ~Engine() = default;

    // The registrar for the plug-in of that name; owned by the engine.
    virtual PluginRegistrar* registrarForPlugin(std::string_view pluginName) = 0;
    virtual void reloadSystemFonts() = 0;
    // Called once, on the host's thread, after the next frame has been drawn.
    virtual void setNextFrameCallback(std::function<void()> callback) = 0;
    // Called on the host's thread when the app's entry has failed, so that it will draw nothing.
    virtual void setStartFailureCallback(std::function<void()> callback) = 0;
};

// The engine's view: a native child window that it draws into.
class View {
public:
    virtual ~View() = default;
    virtual HWND nativeWindow() = 0;
};

// A view of a given size with the engine that draws it. Destroying it destroys the view and shuts
// the engine down.
class ViewController {
public:
    virtual ~ViewController() = default;

    virtual Engine& engine() = 0;
    // None when the engine could not make one.
    virtual View* view() = 0;
    // Sees every message of the top-level window first; a result means the engine handled it.
    virtual std::optional<LRESULT> handleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                            LPARAM lparam) = 0;
    virtual void forceRedraw() = 0;
};

// The engine library's entry points.
class EmbeddingApi {
public:
    virtual ~EmbeddingApi() = default;

    // None when the engine cannot start the project; the engine says why itself.
    virtual std::unique_ptr<Engine> createEngine(const EngineProject& project) = 0;
    // Takes the engine over; none when no controller can be made (the engine is then gone).
    virtual std::unique_ptr<ViewController> createViewController(int width, int height,
                                                                 std::unique_ptr<Engine> engine) = 0;
    virtual unsigned dpiForMonitor(HMONITOR monitor) = 0;
    // After the process's standard streams were reopened, so that the engine's output follows them.
    virtual void resyncOutputStreams() = 0;
};

} // namespace kiv::embedding
