// kiv-editor.exe as a user starts it, with the stand-in engine behind it: each run gets a folder of
// its own with a copy of the program and a "data" folder whose app file scripts the stand-in.

#include "host/win32/win32window.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Generous: a program start under wine on a loaded two-core machine takes seconds, not minutes.
constexpr DWORD kRunTimeoutMs = 120000;

// The folder of the running test executable. programPath expects the built program beside it.
fs::path testFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

fs::path programPath() {
    return testFolder() / L"kiv-editor.exe";
}

// A missing file gives an empty string, because the stream reads nothing. runs whose app never
// wrote a log rely on this.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

// What a finished run leaves behind, read back from files after the process has ended.
struct ProgramRun {
    DWORD exitCode = 0;
    std::string standardError;
    std::vector<std::string> events; // the stand-in's log
};

// A folder with the program and its data, removed afterwards.
class Installation {
public:
    // The process id plus a counter makes each folder name unique within and across test
    // processes, e.g. kiv-win32-1234-1 and then kiv-win32-1234-2. Anything left under that name
    // from an earlier process with the same id is removed first.
    Installation() {
        static int count = 0;
        m_root = fs::temp_directory_path() /
                 (L"kiv-win32-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count));
        fs::remove_all(m_root);
        fs::create_directories(m_root / L"data");
        // The program runs from this copy, so it finds the "data" folder beside itself.
        fs::copy_file(programPath(), m_root / L"kiv-editor.exe");
    }
    ~Installation() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    const fs::path& root() const { return m_root; }
    void setApp(const std::string& script) { writeAll(m_root / L"data" / L"app.so", script); }

    // Starts the program with the command line's arguments after the program's name, from the
    // given working folder (its own by default), and waits for it to end.
    ProgramRun run(const std::wstring& arguments, const fs::path& workingFolder = {}) {
        // The file handles are made inheritable, and CreateProcessW is told to inherit handles, so
        // the child can write its standard streams into these files.
        SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
        const fs::path errorPath = m_root / L"stderr.txt";
        const fs::path outputPath = m_root / L"stdout.txt";
        HANDLE error = CreateFileW(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = error;

        const fs::path program = m_root / L"kiv-editor.exe";
        // The program path is quoted as the first token so a path with spaces stays one token. The
        // arguments are appended as given, so callers quote them themselves.
        std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
        const fs::path folder = workingFolder.empty() ? m_root : workingFolder;
        PROCESS_INFORMATION process{};
        ProgramRun result;
        const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, folder.c_str(), &startup, &process);
        // These are this process's copies of the handles; the child keeps its own inherited ones.
        // Closing them here lets the files be read once the child ends.
        CloseHandle(error);
        CloseHandle(output);
        EXPECT_TRUE(started) << GetLastError();
        if (!started)
            return result;

        // On a timeout the process is killed with exit code 99, and the output is still read back
        // so the failure report has something to show.
        if (WaitForSingleObject(process.hProcess, kRunTimeoutMs) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 99);
            ADD_FAILURE() << "the program did not end";
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Standard error is a text stream: its line ends are CR LF.
        result.standardError = readAll(errorPath);
        std::erase(result.standardError, '\r');
        // When no log was written, for example when the app file could not be read, events stays
        // empty.
        result.events = lines(readAll(m_root / L"data" / L"app.so.log"));
        return result;
    }

private:
    fs::path m_root;
};

// Exact match on a whole log line.
bool contains(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

TEST(Program, handsTheEngineItsArgumentsInUtf8AndEndsWithZeroWhenClosed) {
    Installation installation;
    installation.setApp("close-after-first-frame\n");
    const ProgramRun run = installation.run(L"\"Привет мир\" b\\\"c");

    EXPECT_EQ(run.exitCode, 0u) << run.standardError;
    std::vector<std::string> arguments;
    for (const std::string& event : run.events)
        if (event.rfind("argument ", 0) == 0)
            arguments.push_back(event.substr(9));
    EXPECT_EQ(arguments, (std::vector<std::string>{"Привет мир", "b\"c"}));
    EXPECT_TRUE(contains(run.events, "shown"));
    EXPECT_TRUE(contains(run.events, "shut down"));
}

TEST(Program, endsWithOneAndShowsNothingWhenTheEngineCannotRunTheApp) {
    struct Case {
        const char* name;
        const char* app; // none: there is no app file
        std::string standardError;
    };
    const Case cases[] = {
        {"no controller", "no-controller\n", "Failed to create view controller.\n"},
        {"a failed start", "fail-start\n", ""},
        {"no app", nullptr, "stand-in engine: the app library cannot be read\n"},
    };
    for (const Case& c : cases) {
        Installation installation;
        if (c.app)
            installation.setApp(c.app);
        const ProgramRun run = installation.run(L"");
        EXPECT_EQ(run.exitCode, 1u) << c.name;
        EXPECT_EQ(run.standardError, c.standardError) << c.name;
        // "frame" is logged only when a first frame is drawn, so its absence shows the window was
        // never shown.
        EXPECT_FALSE(contains(run.events, "frame")) << c.name;
    }
}

// The planted app would fail the start. The run uses the planted folder as its working folder and
// still shows its window, so the program read the data beside its own path.
TEST(Program, loadsTheAppBesideItselfNotFromTheWorkingFolder) {
    Installation installation;
    installation.setApp("close-after-first-frame\n");
    Installation planted;
    planted.setApp("fail-start\n");
    const ProgramRun run = installation.run(L"", planted.root());
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(contains(run.events, "shown"));
}

// The program's own resources, read as Windows Explorer reads them.
class Resources : public ::testing::Test {
protected:
    // Loads the program as an image of resources only, so none of its code runs.
    void SetUp() override {
        m_module = LoadLibraryExW(programPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (m_module)
            FreeLibrary(m_module);
    }

    // Returns the raw resource bytes, or an empty string when the resource is not there.
    std::string resource(LPCWSTR type, LPCWSTR name) {
        HRSRC found = FindResourceW(m_module, name, type);
        if (!found)
            return {};
        HGLOBAL loaded = LoadResource(m_module, found);
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(m_module, found));
    }

    HMODULE m_module = nullptr;
};

std::string queryString(const std::vector<char>& block, const std::wstring& name) {
    // The language and code page in this path are the same pair the version test asserts as the
    // only translation.
    const std::wstring path = L"\\StringFileInfo\\040904E4\\" + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0)
        return {};
    // VerQueryValueW counts this value in characters, with the terminator, so trailing nulls are
    // trimmed before each wide character is narrowed to char.
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return std::string(text.begin(), text.end()); // the strings are ASCII
}

TEST_F(Resources, versionBlockNamesTheCompanyTheProductAndTheVersion) {
    const std::wstring path = programPath().wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    struct Translation {
        WORD language, codePage;
    };
    Translation* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Exactly one translation entry is present.
    ASSERT_EQ(length, sizeof(Translation));
    EXPECT_EQ(translation->language, 0x0409);
    EXPECT_EQ(translation->codePage, 0x04E4);

    VS_FIXEDFILEINFO* fixed = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(3, 0));
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(3, 0));

    EXPECT_EQ(queryString(block, L"CompanyName"), "KIV");
    EXPECT_EQ(queryString(block, L"ProductName"), "kiv-editor");
    EXPECT_EQ(queryString(block, L"InternalName"), "kiv-editor");
    EXPECT_EQ(queryString(block, L"OriginalFilename"), "kiv-editor.exe");
    EXPECT_EQ(queryString(block, L"FileDescription"), "kiv-editor - vocal part editor for KIV");
    EXPECT_EQ(queryString(block, L"FileVersion"), "1.0.0+3");
    EXPECT_EQ(queryString(block, L"ProductVersion"), "1.0.0+3");
}

TEST_F(Resources, iconGroup101HoldsEverySizeFrom16To256AndLoads) {
    const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(kAppIconResource));
    // A group icon starts with a 6-byte header whose little-endian entry count is in bytes 4 and
    // 5. Then come 14-byte entries, each starting with its width. For example, entry 2's width is
    // at byte 6 + 28 = 34.
    ASSERT_GE(group.size(), 6u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(group.data());
    const int count = bytes[4] | (bytes[5] << 8);
    std::vector<int> sizes;
    for (int i = 0; i < count; ++i) {
        const int width = bytes[6 + 14 * i]; // 0 stands for 256
        sizes.push_back(width == 0 ? 256 : width);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));

    // Loading each size checks that an image of exactly that width comes back, not a scaled
    // neighbour.
    for (int size : {16, 32, 48, 256}) {
        HICON icon = static_cast<HICON>(LoadImageW(m_module, MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                                                   size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(Resources, manifestRunsAsTheInvokerAwareOfEachMonitorsDpiOnWindows10) {
    // All three checks are plain substring searches over the raw manifest bytes, so the exact
    // quoting and delimiters matter.
    const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

} // namespace
} // namespace kiv
