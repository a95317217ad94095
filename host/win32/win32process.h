#pragma once

#include "host/win32/embedding.h"

#include <string>
#include <vector>

namespace kiv {

// Gives the process a console of its own and sends standard output and standard error there;
// nothing happens when no console can be made. The engine's own output follows the streams.
void openDebugConsole(embedding::EmbeddingApi& engine);

// The command line split as the shell splits it, without the program's name, in UTF-8; empty when
// it cannot be split.
std::vector<std::string> commandLineArguments(const wchar_t* commandLine = GetCommandLineW());

// The folder that holds the running executable, without a trailing separator; empty when unknown.
std::wstring executableFolder();

} // namespace kiv
