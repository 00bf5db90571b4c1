/*
 * Drops each whole line that matches one of two patterns for summaries and joins the rest again,
 * byte for byte.
 */
#include "support/summary_lines.h"

#include <regex>
#include <sstream>

namespace kivo::test {

bool is_summary_line(const std::string& line) {
    static const std::regex backup(
        R"(  [0-9,]+ new, [0-9,]+ changed, [0-9,]+ unchanged, [0-9,]+ removed; .+ copied of .+ in .+)");
    static const std::regex restore(R"(  .+ restored in .+)");
    return std::regex_match(line, backup) || std::regex_match(line, restore);
}

std::string without_summary_lines(const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!is_summary_line(line)) {
            kept += line;
            // getline reaches the end only on a last line without a newline, so "a\nb" gains none.
            if (!lines.eof()) {
                kept += '\n';
            }
        }
    }
    return kept;
}

}  // namespace kivo::test
