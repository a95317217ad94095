#pragma once

#include "host/win32/embedding.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::standin {

// What the stand-in engine does: by default what a working engine does with an app that starts
// well; each field scripts one failure or test need.
struct Script {
    bool createsEngine = true;
    bool createsController = true;
    bool createsView = true;
    bool drawsFirstFrame = true;
    bool failsStart = false;            // reports a failed start instead of drawing
    bool closesAfterFirstFrame = false; // asks the top-level window to close once it has drawn
    std::optional<unsigned> dpi;        // of every monitor; the screen's when unset
    std::optional<UINT> claimedMessage; // a top-level message the engine handles itself
    LRESULT claimedResult = 0;
};

// A script from the lines of the stand-in's app file: "no-engine", "no-controller", "no-view",
// "no-first-frame", "fail-start", "close-after-first-frame". Unknown lines are ignored. (The DPI is
// asked for before the app is read, so a program run always has the screen's.)
Script parseScript(std::string_view text);

// An engine that stands in for the UI engine: its view is a plain child window, its first frame a
// posted message, its registrar writes down the names it is asked for. It keeps a log of what the
// host did with it ("argument <text>", "registrar <name>", "registered <plug-in> with <name>",
// "redraw", "fonts", "frame" then "shown" or "hidden", "start failed", "resync", "shut down").
// Made with a script, it follows that; made without, it reads the script from the project's app
// library file, fails to start when there is none, and copies its log to that file's path + ".log".
class StandInEngineApi : public embedding::EmbeddingApi {
public:
    StandInEngineApi();
    explicit StandInEngineApi(Script script);

    std::unique_ptr<embedding::Engine> createEngine(const EngineProject& project) override;
    std::unique_ptr<embedding::ViewController>
    createViewController(int width, int height, std::unique_ptr<embedding::Engine> engine) override;
    unsigned dpiForMonitor(HMONITOR monitor) override;
    void resyncOutputStreams() override;

    const std::vector<std::string>& events() const { return m_events; }
    // The script in force: the given one, or the last one read.
    const Script& script() const { return m_script; }
    void note(std::string event);

private:
    bool m_scripted;
    Script m_script;
    std::vector<std::string> m_events;
    std::wstring m_logPath;
};

} // namespace kiv::standin
