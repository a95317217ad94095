/*
 * Process-level helpers for the Win32 host: a debug console, the command line split into UTF-8,
 * and the executable's folder. Each one calls the system or the C runtime and turns a failure into
 * an empty result or no change.
 */
#include "host/win32/win32process.h"

#include "host/textconversion.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <shellapi.h>

namespace kiv {

void openDebugConsole(embedding::EmbeddingApi& engine) {
    // AllocConsole fails when the process already has a console, and the streams are then left
    // alone.
    if (!AllocConsole())
        return;
    FILE* reopened = nullptr;
    // Where a stream cannot be reopened on the console, it is joined to standard output instead.
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // Must come after the streams are reopened; the engine is resynced last, so it follows the
    // same streams.
    std::ios::sync_with_stdio();
    engine.resyncOutputStreams();
}

std::vector<std::string> commandLineArguments(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
    if (!arguments)
        return {};
    std::vector<std::string> result = argumentsWithoutProgramName(count, arguments);
    // The array from CommandLineToArgvW is freed only after the strings have been converted into
    // the vector.
    LocalFree(arguments);
    return result;
}

std::wstring executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A length equal to the buffer means the path was cut short, so the buffer doubles: 260,
        // then 520, 1040 and so on.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    // Either separator is accepted; a path without one gives an empty folder.
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

} // namespace kiv
