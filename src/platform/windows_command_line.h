// The command line Kivo hands to CreateProcessW. Windows passes a program one
// string; the program's C runtime (or CommandLineToArgvW) splits it again, so
// every argument is quoted to come back exactly as it was given. Portable so
// that the quoting rules are tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Appends `arg` to `line` so that the Windows argument parser reads it back
// unchanged: bare when it holds no white space or quote and is not empty,
// otherwise in quotes, with backslashes doubled only before a quote.
void append_windows_argument(std::string& line, std::string_view arg);

// The arguments as they follow the program on a command line: each after one
// space. (The program itself goes first, in quotes: a Windows path holds none.)
std::string windows_argument_list(const std::vector<std::string>& args);

}  // namespace kivo
