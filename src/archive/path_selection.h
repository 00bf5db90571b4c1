// Choosing archived paths by patterns in .kivo.ignore syntax, as ls, find and
// a partial restore take them: a path is chosen when a pattern matches it or
// a folder above it (a "!" line takes a file back, never one below a chosen
// folder, as in a .kivo.ignore file).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/ignore.h"
#include "platform/result.h"

namespace kivo {

class PathSelection {
  public:
    // The selection of `patterns`, in order. Error: "Pattern '{p}' is refused:
    // {why}" for an empty pattern or one the matcher refuses.
    static Result<PathSelection> from_patterns(const std::vector<std::string>& patterns);

    // True when no pattern was given.
    bool empty() const { return m_matcher.empty(); }

    // Whether a pattern chooses the file at `relative_text`, a record's
    // relative path text (the platform's separator between components);
    // false for every path when empty.
    bool selects(std::string_view relative_text) const;

  private:
    IgnoreMatcher m_matcher;
};

// What a partial restore keeps: the paths the includes choose (every path
// when there are none), less those the excludes choose.
struct IncludeExclude {
    PathSelection include;
    PathSelection exclude;

    // Error: that of PathSelection::from_patterns.
    static Result<IncludeExclude> from_patterns(const std::vector<std::string>& include,
                                                const std::vector<std::string>& exclude);

    // True when neither includes nor excludes were given.
    bool empty() const { return include.empty() && exclude.empty(); }

    bool keeps(std::string_view relative_path) const {
        return (include.empty() || include.selects(relative_path)) &&
               !exclude.selects(relative_path);
    }
};

}  // namespace kivo
