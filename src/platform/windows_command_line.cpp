#include "platform/windows_command_line.h"

namespace kivo {

void append_windows_argument(std::string& line, std::string_view arg) {
    // The parser splits at spaces and tabs; a line feed or vertical tab is
    // quoted too, as some runtimes treat them as white space.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += arg;
        return;
    }
    line += '"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // They precede the closing quote: each must be escaped.
            line.append(backslashes * 2, '\\');
            break;
        }
        if (arg[i] == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        line += arg[i];
    }
    line += '"';
}

std::string windows_argument_list(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        line += ' ';
        append_windows_argument(line, arg);
    }
    return line;
}

}  // namespace kivo
