#include "host/startup.h"
#include "host/win32/enginewindow.h"
#include "host/win32/plugins.h"
#include "host/win32/standin/standinengine.h"
#include "host/win32/tests/windowtesting.h"
#include "host/win32/win32process.h"
#include "host/win32/win32window.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace kiv {
namespace {

using standin::Script;
using standin::StandInEngineApi;

bool logged(const StandInEngineApi& engine, const std::string& event) {
    return std::find(engine.events().begin(), engine.events().end(), event) != engine.events().end();
}

// Tells whether the main window class is still registered for this module, whichever object
// registered it.
bool classRegistered() {
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    return GetClassInfoExW(GetModuleHandleW(nullptr), kMainWindowClassName, &info) != 0;
}

// Other test programs make windows on the same desktop at the same time: only this thread's count.
int mainWindowsOfThisThread() {
    int count = 0;
    // The count is passed to the captureless callback through the LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) -> BOOL {
            if (testing::windowClassName(window) == kMainWindowClassName)
                ++*reinterpret_cast<int*>(found);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

// A scripted API never reads the app file, so nothing has to exist at this data path.
std::unique_ptr<EngineWindow> makeWindow(StandInEngineApi& engine) {
    return std::make_unique<EngineWindow>(engine, engineProjectFromData(L"C:\\kiv"),
                                          &testing::recordAttributeWrite);
}

bool createMainWindow(EngineWindow& window) {
    return window.createWindow(std::wstring(kMainWindowTitle), kMainWindowOrigin, kMainWindowSize);
}

TEST(EngineWindow, isMadeHiddenAtTheScaledRectangleAndShownOnTheFirstFrame) {
    struct Case {
        unsigned dpi;
        WindowRect expected;
    };
    // Each rectangle is the 96-DPI one scaled by dpi/96. At 120 that is 1.25, so 1280 becomes 1600
    // and the origin 10 becomes 12.5, which lands on 12. At 144 it is 1.5, giving 15 and 1920 by
    // 1080.
    const Case cases[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}},
        {144, {15, 15, 1920, 1080}},
    };
    for (const Case& c : cases) {
        testing::ScreenLimitLifted roomyScreen;
        Script script;
        script.dpi = c.dpi;
        StandInEngineApi engine(script);
        auto window = makeWindow(engine);
        ASSERT_TRUE(createMainWindow(*window)) << c.dpi;
        const HWND handle = window->windowHandle();

        EXPECT_EQ(testing::screenRect(handle), c.expected) << c.dpi;
        EXPECT_EQ(testing::windowClassName(handle), kMainWindowClassName);
        EXPECT_EQ(testing::windowTitle(handle), L"kiv-editor");
        EXPECT_FALSE(IsWindowVisible(handle)) << "shown before the first frame";

        // Pumping runs the posted frame message, and the host shows the window from the frame
        // callback.
        testing::handlePendingMessages();
        EXPECT_TRUE(IsWindowVisible(handle)) << c.dpi;
        EXPECT_TRUE(logged(engine, "shown"));
    }
}

TEST(EngineWindow, takesTheViewAsAChildThatFillsTheClientAreaAfterAResize) {
    StandInEngineApi engine{Script{}};
    auto window = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));
    const HWND handle = window->windowHandle();
    const HWND view = GetWindow(handle, GW_CHILD);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(testing::windowClassName(view), L"KivStandInView");
    EXPECT_EQ(testing::screenRect(view), testing::clientScreenRect(handle));

    // The outer size is changed, and the view must follow the new client area.
    SetWindowPos(handle, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(testing::screenRect(handle).width, 700);
    EXPECT_EQ(testing::screenRect(view), testing::clientScreenRect(handle));
}

TEST(EngineWindow, movesToTheSuggestedRectangleWhenTheDpiChanges) {
    StandInEngineApi engine{Script{}};
    auto window = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));
    const HWND handle = window->windowHandle();

    // The new DPI of 144 on both axes goes in wparam, and lparam points to the suggested outer
    // rectangle.
    RECT suggested{40, 30, 40 + 900, 30 + 600};
    EXPECT_EQ(SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)),
              0);
    EXPECT_EQ(testing::screenRect(handle), (WindowRect{40, 30, 900, 600}));
    const HWND view = GetWindow(handle, GW_CHILD);
    EXPECT_EQ(testing::screenRect(view), testing::clientScreenRect(handle));
}

TEST(EngineWindow, closingEndsTheLoopWithZeroAndTheLastObjectUnregistersTheClass) {
    StandInEngineApi engine{Script{}};
    auto window = makeWindow(engine);
    // A second object that never makes a window still keeps the shared class registered.
    auto other = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));
    window->setQuitOnClose(true);
    testing::handlePendingMessages();
    const HWND handle = window->windowHandle();

    SendMessageW(handle, WM_CLOSE, 0, 0);
    // The count compared is the result the message loop ended with after the close.
    EXPECT_EQ(testing::handlePendingMessages(), 0);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window->windowHandle(), nullptr);
    EXPECT_TRUE(logged(engine, "shut down")) << "the engine outlived its window";

    // Registered for as long as any object lives that could make a window.
    window.reset();
    EXPECT_TRUE(classRegistered());
    other.reset();
    EXPECT_FALSE(classRegistered());
}

TEST(EngineWindow, anObjectGoingWithItsWindowOpenUnregistersTheClassForTheNextToRegister) {
    StandInEngineApi engine{Script{}};
    auto window = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));
    const HWND handle = window->windowHandle();
    window.reset();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_FALSE(classRegistered());

    auto next = makeWindow(engine);
    EXPECT_TRUE(createMainWindow(*next));
}

// In each case the main window exists but stays hidden. Only the no-controller case writes a
// message, and destroying the object removes the window.
TEST(EngineWindow, failsWithoutShowingAWindowWhenTheEngineCannotBeEmbedded) {
    struct Case {
        const char* name;
        Script script;
        std::string standardError;
    };
    Script noEngine, noController, noView;
    noEngine.createsEngine = false;
    noController.createsController = false;
    noView.createsView = false;
    const Case cases[] = {
        {"no engine", noEngine, ""},
        {"no controller", noController, "Failed to create view controller.\n"},
        {"no view", noView, ""},
    };
    for (const Case& c : cases) {
        StandInEngineApi engine(c.script);
        auto window = makeWindow(engine);
        ::testing::internal::CaptureStderr();
        const bool created = createMainWindow(*window);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standardError) << c.name;
        EXPECT_FALSE(created) << c.name;
        const HWND handle = window->windowHandle();
        testing::handlePendingMessages();
        EXPECT_FALSE(IsWindowVisible(handle)) << c.name;
        EXPECT_EQ(mainWindowsOfThisThread(), 1) << c.name;
        window.reset();
        EXPECT_FALSE(IsWindow(handle)) << c.name;
        EXPECT_EQ(mainWindowsOfThisThread(), 0) << c.name;
    }
}

TEST(EngineWindow, aStartThatTheEngineReportsFailedEndsTheLoopWithOneAndNeverShows) {
    Script script;
    script.failsStart = true;
    StandInEngineApi engine(script);
    auto window = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));
    window->setQuitOnClose(true);

    // A start failure must end the loop with 1, before any frame is drawn.
    EXPECT_EQ(testing::handlePendingMessages(), 1);
    EXPECT_TRUE(logged(engine, "start failed"));
    EXPECT_FALSE(logged(engine, "frame"));
    EXPECT_FALSE(IsWindowVisible(window->windowHandle()));
}

TEST(EngineWindow, registersTheSixPluginsInOrderEachWithTheRegistrarOfItsName) {
    StandInEngineApi engine{Script{}};
    auto window = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));

    // Other events are filtered out. Each plug-in must log its "registrar" line before its
    // "registered" line, in the order of nativePlugins.
    std::vector<std::string> registration;
    for (const std::string& event : engine.events())
        if (event.rfind("registrar ", 0) == 0 || event.rfind("registered ", 0) == 0)
            registration.push_back(event);
    std::vector<std::string> expected;
    for (const char* name : {"MediaConversionPlugin", "TimeZonePlugin", "PlayerLibrariesPlugin",
                             "MicRecorderPlugin", "SharePlugin", "UrlLauncherPlugin"}) {
        expected.push_back(std::string("registrar ") + name);
        expected.push_back(std::string("registered ") + name + " with " + name);
    }
    EXPECT_EQ(registration, expected);
    // The view is redrawn once it is in place.
    EXPECT_EQ(engine.events().back(), "redraw");
}

TEST(EngineWindow, letsTheEngineAnswerMessagesFirstAndReloadFontsWhenTheyChange) {
    Script script;
    script.claimedMessage = WM_APP + 7;
    script.claimedResult = 42;
    StandInEngineApi engine(script);
    auto window = makeWindow(engine);
    ASSERT_TRUE(createMainWindow(*window));
    const HWND handle = window->windowHandle();

    // The claimed message never reaches the host's own handling. The scripted 42 comes back
    // unchanged.
    EXPECT_EQ(SendMessageW(handle, WM_APP + 7, 0, 0), 42);
    EXPECT_FALSE(logged(engine, "fonts"));
    SendMessageW(handle, WM_FONTCHANGE, 0, 0);
    EXPECT_TRUE(logged(engine, "fonts"));
}

TEST(Win32Window, followsTheAppsThemeOnCreationAndWhenTheColourisationChanges) {
    struct Case {
        const char* name;
        std::optional<DWORD> appsUseLightTheme;
        std::vector<BOOL> darkModeWrites;
    };
    // With no stored value, nothing is written on creation. A later colour change still writes
    // once, after theme.set(0).
    const Case cases[] = {
        {"dark", 0, {TRUE}},
        {"light", 1, {FALSE}},
        {"no value", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        testing::AppsTheme theme(c.appsUseLightTheme);
        testing::attributeWrites().clear();
        StandInEngineApi engine{Script{}};
        auto window = makeWindow(engine);
        ASSERT_TRUE(createMainWindow(*window));
        std::vector<BOOL> writes;
        for (const testing::AttributeWrite& write : testing::attributeWrites()) {
            EXPECT_EQ(write.window, window->windowHandle());
            EXPECT_EQ(write.attribute, 20u);
            writes.push_back(write.value);
        }
        EXPECT_EQ(writes, c.darkModeWrites) << c.name;

        // The user switches to dark while the program runs.
        theme.set(0);
        testing::attributeWrites().clear();
        EXPECT_EQ(SendMessageW(window->windowHandle(), 0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, 0, 0), 0);
        ASSERT_EQ(testing::attributeWrites().size(), 1u) << c.name;
        EXPECT_EQ(testing::attributeWrites()[0].value, TRUE) << c.name;
    }
}

// The program name is dropped even when quoted with spaces, and \" inside an argument becomes a
// plain quote.
TEST(CommandLineArguments, splitsAsTheShellDoesAndLeavesOutTheProgram) {
    EXPECT_EQ(commandLineArguments(L"\"C:\\Program Files\\kiv\\kiv-editor.exe\" \"Привет мир\" b\\\"c"),
              (std::vector<std::string>{"Привет мир", "b\"c"}));
    EXPECT_TRUE(commandLineArguments(L"kiv-editor.exe").empty());
}

} // namespace
} // namespace kiv
