#include "archive/path_selection.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

namespace kivo {

Result<PathSelection> PathSelection::from_patterns(const std::vector<std::string>& patterns) {
    PathSelection selection;
    for (const std::string& pattern : patterns) {
        // A blank pattern would quietly choose nothing.
        if (pattern.find_first_not_of(' ') == std::string::npos) {
            return error("Pattern '" + pattern + "' is refused: it is empty");
        }
        if (Status added = selection.m_matcher.add(pattern); !added) {
            return error("Pattern '" + pattern + "' is refused: " + added.error());
        }
    }
    return selection;
}

bool PathSelection::selects(std::string_view relative_text) const {
    if (m_matcher.empty()) {
        return false;
    }
    // Records name a path with the platform's separator; patterns speak of '/'.
    std::string_view relative_path = relative_text;
    std::string slashed;
    if constexpr (std::filesystem::path::preferred_separator != '/') {
        slashed.assign(relative_text);
        std::replace(slashed.begin(), slashed.end(),
                     static_cast<char>(std::filesystem::path::preferred_separator), '/');
        relative_path = slashed;
    }
    // Folders first, top down: a chosen folder chooses everything below it,
    // as an ignored folder in a .kivo.ignore hides everything below it.
    for (size_t slash = relative_path.find('/'); slash != std::string_view::npos;
         slash = relative_path.find('/', slash + 1)) {
        if (m_matcher.is_excluded(relative_path.substr(0, slash), true)) {
            return true;
        }
    }
    return m_matcher.is_excluded(relative_path, false);
}

Result<IncludeExclude> IncludeExclude::from_patterns(const std::vector<std::string>& include,
                                                     const std::vector<std::string>& exclude) {
    Result<PathSelection> included = PathSelection::from_patterns(include);
    KIVO_TRY(included);
    Result<PathSelection> excluded = PathSelection::from_patterns(exclude);
    KIVO_TRY(excluded);
    return IncludeExclude{std::move(included).value(), std::move(excluded).value()};
}

}  // namespace kivo
