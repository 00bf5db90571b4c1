// The gitignore matcher on arbitrary patterns and paths: it must never crash,
// never hang (libFuzzer's -timeout turns a hang into a failure) and answer the
// same question the same way twice.
//
// Input: pattern lines, then a line "--", then one path per line; a path
// ending in "/" is asked about as a folder. Without "--" every line is both a
// pattern and a path, so short inputs still reach the matching.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "archive/ignore.h"

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines = split_lines(input);
    std::vector<std::string_view> patterns;
    std::vector<std::string_view> paths;
    bool in_paths = false;
    for (std::string_view line : lines) {
        if (!in_paths && line == "--") {
            in_paths = true;
            continue;
        }
        (in_paths ? paths : patterns).push_back(line);
    }
    if (!in_paths) {
        paths = patterns;
    }

    kivo::IgnoreMatcher matcher;
    for (std::string_view pattern : patterns) {
        // A refused line is a clean answer; the matcher goes on without it.
        (void)matcher.add(pattern);
    }
    for (std::string_view path : paths) {
        bool is_directory = !path.empty() && path.back() == '/';
        if (is_directory) {
            path.remove_suffix(1);
        }
        bool first = matcher.is_excluded(path, is_directory);
        if (matcher.is_excluded(path, is_directory) != first) {
            std::abort();  // the matcher keeps no state between questions
        }
    }
    return 0;
}
