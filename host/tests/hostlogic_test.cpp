/*
 * Tests the host's platform-free rules: window scaling, UTF-16 to UTF-8 conversion, argument
 * lists, the title-bar choice, the data paths and the order of runStartup's calls. FakePlatform
 * records each action as a named event and answers with preset values, so each case compares the
 * exact event sequence and the exit code.
 */
#include "host/startup.h"
#include "host/textconversion.h"
#include "host/windowrules.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// At 120 DPI the factor is 120/96 = 1.25, so 1280 becomes 1600 and the origin 10 becomes 12.5,
// expected as 12.
TEST(ScaledWindowRect, scalesOriginAndSizeByTheMonitorsDpiDroppingFractions) {
    struct Case {
        unsigned dpi;
        WindowRect expected;
    };
    const Case cases[] = {
        {96, {10, 10, 1280, 720}},
        {120, {12, 12, 1600, 900}}, // 12.5 drops to 12
        {144, {15, 15, 1920, 1080}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaledWindowRect(kMainWindowOrigin, kMainWindowSize, c.dpi), c.expected) << c.dpi;
}

TEST(ToUtf8, convertsUtf16AndGivesNothingForInvalidOrEmptyInput) {
    struct Case {
        const char* name;
        std::u16string input;
        std::string expected;
    };
    // 32768 units of x are cut to the first 32767. In the last case, 32766 units plus a two-unit
    // pair make 32768, so the cut at 32767 leaves a high surrogate last and the whole result is
    // empty.
    const Case cases[] = {
        {"Cyrillic", u"Привет мир",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
        {"a pair beyond the plane", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
        {"empty", u"", ""},
        {"a lone high surrogate",
         u"a\xD800"
         u"b",
         ""},
        {"a lone low surrogate", u"\xDC00", ""},
        {"a high surrogate at the end", u"ab\xDBFF", ""},
        {"the longest argument", std::u16string(32768, u'x'), std::string(32767, 'x')},
        // The cut falls between the two halves of the last character.
        {"a pair cut in two", std::u16string(32766, u'x') + u"\U0001F3B5", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toUtf8(c.input), c.expected) << c.name;
}

// For units up to 0xFFFF the wide form must match the UTF-16 form. U+0436 takes the two-byte
// branch, and the quote passes through unchanged.
TEST(ToUtf8, readsWideCharactersAsUtf16Units) {
    EXPECT_EQ(toUtf8(std::wstring_view(L"b\"c \u0436")), "b\"c \xD0\xB6");
    EXPECT_EQ(toUtf8(std::wstring_view(L"")), "");
}

// The first element is skipped as the program's name. An empty argument stays as an empty string
// rather than being dropped.
TEST(ArgumentsWithoutProgramName, dropsTheFirstAndConvertsTheRest) {
    const char16_t* const line[] = {u"C:\\kiv\\kiv-editor.exe", u"Привет мир", u"b\"c", u""};
    EXPECT_EQ(argumentsWithoutProgramName(4, line),
              (std::vector<std::string>{
                  "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", "b\"c", ""}));
    // The loop starts at index 1, so a count of one or zero yields nothing.
    EXPECT_TRUE(argumentsWithoutProgramName(1, line).empty());
    EXPECT_TRUE(argumentsWithoutProgramName(0, line).empty());
}

// Only 0 gives true, other values give false, and an absent value stays nullopt.
TEST(DarkTitleBar, isDarkOnlyForZeroAndUnchangedWhenUnreadable) {
    EXPECT_EQ(darkTitleBar(0u), true);
    EXPECT_EQ(darkTitleBar(1u), false);
    EXPECT_EQ(darkTitleBar(2u), false);
    EXPECT_EQ(darkTitleBar(std::nullopt), std::nullopt);
}

// A folder with and without a trailing backslash must give identical paths, since dataPath adds a
// separator only when one is missing. An empty folder adds none, which leaves the path relative.
TEST(EngineProjectFromData, placesTheEngineFilesInDataBesideTheExecutable) {
    const EngineProject expected{L"C:\\Program Files\\kiv\\data\\assets",
                                 L"C:\\Program Files\\kiv\\data\\icudtl.dat",
                                 L"C:\\Program Files\\kiv\\data\\app.so",
                                 {}};
    EXPECT_EQ(engineProjectFromData(L"C:\\Program Files\\kiv"), expected);
    EXPECT_EQ(engineProjectFromData(L"C:\\Program Files\\kiv\\"), expected);
    EXPECT_EQ(engineProjectFromData(L"").appLibraryPath, L"data\\app.so");
}

// A platform that writes down what start-up does with it.
class FakePlatform : public StartupPlatform {
public:
    // Preset answers. attaches and debugger steer the console branch, creates sets the window's
    // success, and loopCode sets the loop's result.
    bool attaches = false;
    bool debugger = false;
    bool creates = true;
    int loopCode = 0;

    // Only calls that act append to this list; the queries record nothing.
    std::vector<std::string> events;
    EngineProject project;
    std::wstring title;
    WindowPoint origin;
    WindowSize size;

    bool attachToParentConsole() override { return attaches; }
    bool debuggerPresent() override { return debugger; }
    void openDebugConsole() override { events.push_back("console"); }
    void initializeCom() override { events.push_back("com"); }
    void uninitializeCom() override { events.push_back("com released"); }
    std::wstring executableFolder() override { return L"C:\\kiv"; }
    std::vector<std::string> commandLineArguments() override { return {"Привет мир", "b\"c"}; }
    bool createMainWindow(const EngineProject& p, std::wstring_view t, WindowPoint o, WindowSize s) override {
        events.push_back("window");
        project = p;
        title = t;
        origin = o;
        size = s;
        return creates;
    }
    void setQuitOnClose(bool quit) override { events.push_back(quit ? "quit on close" : "stay on close"); }
    int runMessageLoop() override {
        events.push_back("loop");
        return loopCode;
    }
    void destroyMainWindow() override { events.push_back("window destroyed"); }
};

TEST(RunStartup, opensAConsoleOnlyForADebuggerAndOrdersComWindowAndLoop) {
    struct Case {
        const char* name;
        bool attaches, debugger, creates;
        int loopCode;
        std::vector<std::string> events;
        int exitCode;
    };
    // The normal run releases COM before the window is destroyed.
    const std::vector<std::string> closed{"com",  "window",       "quit on close",
                                          "loop", "com released", "window destroyed"};
    std::vector<std::string> withConsole{"console"};
    // A debugger's console comes before everything else, so it is put in front of the normal
    // sequence.
    withConsole.insert(withConsole.end(), closed.begin(), closed.end());
    // An attached parent console means no console is opened even under a debugger. A failed window
    // skips the loop and the COM release and gives 1. A loop code of 1 becomes the exit code.
    const Case cases[] = {
        {"from the desktop", false, false, true, 0, closed, 0},
        {"from the desktop under a debugger", false, true, true, 0, withConsole, 0},
        {"from a console under a debugger", true, true, true, 0, closed, 0},
        // COM stays initialised: the process ends anyway.
        {"the window cannot be made", false, false, false, 0, {"com", "window", "window destroyed"}, 1},
        {"the engine reports a failed start", false, false, true, 1, closed, 1},
    };
    for (const Case& c : cases) {
        FakePlatform platform;
        platform.attaches = c.attaches;
        platform.debugger = c.debugger;
        platform.creates = c.creates;
        platform.loopCode = c.loopCode;
        EXPECT_EQ(runStartup(platform), c.exitCode) << c.name;
        EXPECT_EQ(platform.events, c.events) << c.name;
    }
}

// The executable folder and the arguments must reach createMainWindow joined into one project,
// together with the constant title, origin and size.
TEST(RunStartup, givesTheWindowTheProjectWithTheArgumentsAndTheFixedFrame) {
    FakePlatform platform;
    runStartup(platform);
    EngineProject expected = engineProjectFromData(L"C:\\kiv");
    expected.entrypointArguments = {"Привет мир", "b\"c"};
    EXPECT_EQ(platform.project, expected);
    EXPECT_EQ(platform.title, L"kiv-editor");
    EXPECT_EQ(platform.origin, (WindowPoint{10, 10}));
    EXPECT_EQ(platform.size, (WindowSize{1280, 720}));
}

} // namespace
} // namespace kiv
