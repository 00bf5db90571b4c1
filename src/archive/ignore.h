// An ordered list of gitignore patterns, matched the way git matches the lines
// of a .gitignore file in the top folder of a working tree. Paths are relative
// to that folder, with '/' between components. Matching is byte-wise and
// case-sensitive.
//
// Differences from git: a pattern line is never a comment here (callers skip
// comment lines of files themselves), and a '[' that opens no complete class is
// an ordinary character, where git lets such a pattern match nothing.
// The only line refused is one holding a NUL character, which no file name can.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kivo {

class IgnoreMatcher {
  public:
    // Adds one pattern line, after the patterns added before it. Error: a
    // description of why the line is refused.
    Status add(std::string_view line);

    // True when no pattern has been added.
    bool empty() const { return m_patterns.empty(); }

    // True when the last pattern that matches the path excludes it. The caller
    // does not enter an excluded directory, so the patterns never see what is
    // below it.
    bool is_excluded(std::string_view relative_path, bool is_directory) const;

    // The index (in order of addition) of the last pattern that matches the
    // path, or none.
    std::optional<size_t> last_match(std::string_view relative_path, bool is_directory) const;

    // True when the pattern at `index` began with "!".
    bool is_negative(size_t index) const { return m_patterns[index].negative; }

    // The number of patterns added.
    size_t size() const { return m_patterns.size(); }

  private:
    enum class Kind { literal, ends_with, wildcard };
    struct Pattern {
        std::string text;     // without "!", trailing "/" and a leading "/"
        Kind kind;            // how the text is compared
        bool negative;        // began with "!"
        bool directory_only;  // ended with "/"
        bool basename_only;   // held no "/": compared with the last component
    };
    std::vector<Pattern> m_patterns;
};

}  // namespace kivo
