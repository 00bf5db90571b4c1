// The user's home folder, from the environment.
#pragma once

#include <filesystem>
#include <optional>

namespace kivo {

// HOME when it is set and valid Unicode, else USERPROFILE under the same
// condition, else none. The value is used exactly as found, an empty one too.
std::optional<std::filesystem::path> home_folder();

}  // namespace kivo
