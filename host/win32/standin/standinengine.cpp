#include "host/win32/standin/standinengine.h"

#include "host/win32/plugins.h"

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

namespace kiv::standin {

namespace {

constexpr const wchar_t* kViewClassName = L"KivStandInView";
// Private messages in the WM_APP range. They are posted to the view, so the first frame and the
// failure report run later from the message loop, not inside the call that scheduled them.
constexpr UINT kFrameMessage = WM_APP + 1;
constexpr UINT kStartFailedMessage = WM_APP + 2;

// Appends the whole file to text, read in binary in 4096-byte chunks. It returns false only when
// the file cannot be opened, so an empty file gives true and leaves text unchanged.
bool readFile(const std::wstring& path, std::string& text) {
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (!file)
        return false;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    std::fclose(file);
    return true;
}

// Remembers the plug-in name the engine was asked for. registered() logs which plug-in entry used
// it, so the log shows whether each entry got the registrar of its own name.
class StandInRegistrar : public embedding::PluginRegistrar {
public:
    StandInRegistrar(StandInEngineApi& api, std::string name) : m_api(api), m_name(std::move(name)) {}
    void registered(std::string_view plugin) {
        m_api.note("registered " + std::string(plugin) + " with " + m_name);
    }

private:
    StandInEngineApi& m_api;
    std::string m_name;
};

class StandInEngine : public embedding::Engine {
public:
    explicit StandInEngine(StandInEngineApi& api) : m_api(api) {}
    ~StandInEngine() override { m_api.note("shut down"); }

    // Makes a new registrar on every call, even for a repeated name. The engine owns it, so the
    // raw pointer handed out stays valid until the engine is destroyed.
    embedding::PluginRegistrar* registrarForPlugin(std::string_view pluginName) override {
        m_api.note("registrar " + std::string(pluginName));
        m_registrars.push_back(std::make_unique<StandInRegistrar>(m_api, std::string(pluginName)));
        return m_registrars.back().get();
    }
    void reloadSystemFonts() override { m_api.note("fonts"); }
    // Only the last callback is kept. The frame message is posted only when a view is attached and
    // the script draws a first frame and does not fail the start, so a callback set before
    // attachView posts nothing.
    void setNextFrameCallback(std::function<void()> callback) override {
        m_frameCallback = std::move(callback);
        if (m_view && m_api.script().drawsFirstFrame && !m_api.script().failsStart)
            PostMessageW(m_view, kFrameMessage, 0, 0);
    }
    void setStartFailureCallback(std::function<void()> callback) override {
        m_failureCallback = std::move(callback);
    }

    // With fail-start scripted, the failure is posted as soon as the view exists.
    // setNextFrameCallback then posts no frame, so the failure is the only message the view gets.
    void attachView(HWND view) {
        m_view = view;
        if (m_api.script().failsStart)
            PostMessageW(m_view, kStartFailedMessage, 0, 0);
    }

    // The callback is taken out before it is called, so each one runs once, and a repeated frame
    // message does nothing until a new callback is set. Afterwards it logs whether the top-level
    // window is visible, which is how tests see that the host showed it on the first frame.
    void drawFrame() {
        std::function<void()> callback = std::exchange(m_frameCallback, nullptr);
        if (!callback)
            return;
        m_api.note("frame");
        callback();
        const HWND top = GetAncestor(m_view, GA_ROOT);
        m_api.note(IsWindowVisible(top) ? "shown" : "hidden");
        if (m_api.script().closesAfterFirstFrame)
            PostMessageW(top, WM_CLOSE, 0, 0);
    }

    // The event is logged even when no failure callback was set.
    void failStart() {
        m_api.note("start failed");
        if (m_failureCallback)
            m_failureCallback();
    }

private:
    StandInEngineApi& m_api;
    HWND m_view = nullptr;
    std::vector<std::unique_ptr<StandInRegistrar>> m_registrars;
    std::function<void()> m_frameCallback;
    std::function<void()> m_failureCallback;
};

// The engine pointer comes from GWLP_USERDATA, which is set only after CreateWindowExW returns.
// Messages sent during creation see null and go to DefWindowProcW.
LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* engine = reinterpret_cast<StandInEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (engine && message == kFrameMessage) {
        engine->drawFrame();
        return 0;
    }
    if (engine && message == kStartFailedMessage) {
        engine->failStart();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND createViewWindow(int width, int height, StandInEngine* engine) {
    // Registers the class once per process, on the first call. If that registration fails, this
    // and every later call return null.
    static const bool registered = [] {
        WNDCLASSEXW viewClass{};
        viewClass.cbSize = sizeof(viewClass);
        viewClass.lpfnWndProc = viewProcedure;
        viewClass.hInstance = GetModuleHandleW(nullptr);
        viewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        viewClass.lpszClassName = kViewClassName;
        return RegisterClassExW(&viewClass) != 0;
    }();
    if (!registered)
        return nullptr;
    // A child of the message-only parent until the host makes it its content.
    const HWND view =
        CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width, height,
                        HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    // viewProcedure reads the engine from here, so the engine must outlive the window;
    // StandInController's destructor keeps that order.
    if (view)
        SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine));
    return view;
}

class StandInView : public embedding::View {
public:
    explicit StandInView(HWND window) : m_window(window) {}
    // The view owns its window, and destroying the view destroys the window.
    ~StandInView() override { DestroyWindow(m_window); }
    HWND nativeWindow() override { return m_window; }

private:
    HWND m_window;
};

class StandInController : public embedding::ViewController {
public:
    StandInController(StandInEngineApi& api, std::unique_ptr<StandInEngine> engine,
                      std::unique_ptr<StandInView> view)
        : m_api(api), m_engine(std::move(engine)), m_view(std::move(view)) {}
    // The view goes first: its window must not call into a gone engine.
    ~StandInController() override {
        m_view.reset();
        m_engine.reset();
    }

    embedding::Engine& engine() override { return *m_engine; }
    embedding::View* view() override { return m_view.get(); }
    // Answers only the message the script claims, with the scripted result. Any other message gets
    // nullopt, which leaves it to the host.
    std::optional<LRESULT> handleTopLevelWindowProc(HWND, UINT message, WPARAM, LPARAM) override {
        if (m_api.script().claimedMessage && message == *m_api.script().claimedMessage) {
            m_api.note("claimed");
            return m_api.script().claimedResult;
        }
        return std::nullopt;
    }
    // The call is logged even without a view. The invalidation does not erase the background.
    void forceRedraw() override {
        m_api.note("redraw");
        if (m_view)
            InvalidateRect(m_view->nativeWindow(), nullptr, FALSE);
    }

private:
    StandInEngineApi& m_api;
    std::unique_ptr<StandInEngine> m_engine;
    std::unique_ptr<StandInView> m_view;
};

} // namespace

// Each whole line is matched exactly after a trailing CR is dropped, so CR LF files work. For
// example, "fail-start\r" sets failsStart, but " fail-start" with a leading space is ignored.
// Repeated lines change nothing, and dpi and claimedMessage cannot be set from text.
Script parseScript(std::string_view text) {
    Script script;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "no-engine")
            script.createsEngine = false;
        else if (line == "no-controller")
            script.createsController = false;
        else if (line == "no-view")
            script.createsView = false;
        else if (line == "no-first-frame")
            script.drawsFirstFrame = false;
        else if (line == "fail-start")
            script.failsStart = true;
        else if (line == "close-after-first-frame")
            script.closesAfterFirstFrame = true;
    }
    return script;
}

StandInEngineApi::StandInEngineApi() : m_scripted(false) {}

StandInEngineApi::StandInEngineApi(Script script) : m_scripted(true), m_script(std::move(script)) {}

// The log is opened, appended to and closed for each event, so the file holds every event so far
// even if the process is killed. With no log path, as in a scripted API, events stay in memory
// only.
void StandInEngineApi::note(std::string event) {
    if (!m_logPath.empty()) {
        if (FILE* log = _wfopen(m_logPath.c_str(), L"ab")) {
            std::fwrite(event.data(), 1, event.size(), log);
            std::fputc('\n', log);
            std::fclose(log);
        }
    }
    m_events.push_back(std::move(event));
}

// An unscripted API reads its script from the app library file on each call and puts the log
// beside that file. If the file cannot be read, a message goes to standard error and null is
// returned. Arguments are logged before the createsEngine check, so they appear even when no
// engine is made.
std::unique_ptr<embedding::Engine> StandInEngineApi::createEngine(const EngineProject& project) {
    if (!m_scripted) {
        std::string text;
        if (!readFile(project.appLibraryPath, text)) {
            std::cerr << "stand-in engine: the app library cannot be read" << std::endl;
            return nullptr;
        }
        m_script = parseScript(text);
        m_logPath = project.appLibraryPath + L".log";
    }
    for (const std::string& argument : project.entrypointArguments)
        note("argument " + argument);
    if (!m_script.createsEngine)
        return nullptr;
    return std::make_unique<StandInEngine>(*this);
}

std::unique_ptr<embedding::ViewController>
StandInEngineApi::createViewController(int width, int height, std::unique_ptr<embedding::Engine> engine) {
    // A null engine, as from a no-engine script, gives no controller.
    if (!m_script.createsController || !engine)
        return nullptr;
    // The downcast holds only for engines made by this API's createEngine.
    std::unique_ptr<StandInEngine> standIn(static_cast<StandInEngine*>(engine.release()));
    std::unique_ptr<StandInView> view;
    // Without a view, or when the window cannot be made, the controller still exists with a null
    // view. The engine is then never attached, so no frame or failure message is ever posted.
    if (m_script.createsView) {
        const HWND window = createViewWindow(width, height, standIn.get());
        if (window) {
            view = std::make_unique<StandInView>(window);
            standIn->attachView(window);
        }
    }
    return std::make_unique<StandInController>(*this, std::move(standIn), std::move(view));
}

// A scripted dpi wins. Otherwise it returns the screen's horizontal logical DPI, or 96 when that
// is not positive.
unsigned StandInEngineApi::dpiForMonitor(HMONITOR) {
    if (m_script.dpi)
        return *m_script.dpi;
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

void StandInEngineApi::resyncOutputStreams() {
    note("resync");
}

} // namespace kiv::standin

// The six plug-ins' registration entries, standing in for their libraries: each writes down that
// it was handed a registrar, and the registrar's name.
namespace kiv {

namespace {

// A null registrar is skipped. Any other registrar is downcast without a check, so it must be a
// StandInRegistrar.
void noteRegistration(embedding::PluginRegistrar* registrar, std::string_view plugin) {
    if (registrar)
        static_cast<standin::StandInRegistrar*>(registrar)->registered(plugin);
}

} // namespace

// Each entry passes its own name, so a correct host logs "registered MediaConversionPlugin with
// MediaConversionPlugin" and so on.
void registerMediaConversionPlugin(embedding::PluginRegistrar* r) {
    noteRegistration(r, "MediaConversionPlugin");
}
void registerTimeZonePlugin(embedding::PluginRegistrar* r) {
    noteRegistration(r, "TimeZonePlugin");
}
void registerPlayerLibrariesPlugin(embedding::PluginRegistrar* r) {
    noteRegistration(r, "PlayerLibrariesPlugin");
}
void registerMicRecorderPlugin(embedding::PluginRegistrar* r) {
    noteRegistration(r, "MicRecorderPlugin");
}
void registerSharePlugin(embedding::PluginRegistrar* r) {
    noteRegistration(r, "SharePlugin");
}
void registerUrlLauncherPlugin(embedding::PluginRegistrar* r) {
    noteRegistration(r, "UrlLauncherPlugin");
}

} // namespace kiv
