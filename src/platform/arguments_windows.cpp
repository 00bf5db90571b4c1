/*
 * Splits the process's own UTF-16 command line and converts each argument by way of a path; argv
 * serves only when the split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/text.h"

namespace kivo {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(path_to_text(std::filesystem::path(wide[i])));
    }
    // The array and its strings are one block, so one call frees them.
    LocalFree(wide);
    return arguments;
}

}  // namespace kivo
