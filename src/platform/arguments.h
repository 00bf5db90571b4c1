// The program's command-line arguments as UTF-8 texts, the program name first.
#pragma once

#include <string>
#include <vector>

namespace kivo {

// POSIX: argv as given. Windows: the UTF-16 command line, converted, so that
// arguments outside the ANSI code page survive.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace kivo
