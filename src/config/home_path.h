// "~" for the home folder in paths that people type or write: in the prompts
// and the menu, and in kivo.toml. The shell does this for command-line
// arguments; everywhere else kivo does it, once, here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_style.h"

namespace kivo {

// `text` with a leading "~" replaced by `home`: "~" alone, or "~" followed by
// "/" (or "\" in the Windows style). Any other text ("~user", "a/~") comes back
// unchanged, and so does every text when `home` is none or empty.
std::string expand_home(const std::string& text, const std::optional<std::filesystem::path>& home,
                        PathStyle style);

// The same with the home folder of the environment and this platform's style.
std::string expand_home(const std::string& text);

}  // namespace kivo
