// The off-site command of the command line: `kivo copy`.
#pragma once

#include <optional>
#include <string>

namespace kivo {

// Copies the archive (every repository, or the one named) to a remote.
struct CopyCommand {
    std::optional<std::string> to;    // none: `offsite` of kivo.toml
    std::optional<std::string> repo;  // none: every repository
    std::optional<std::string> password;
    std::optional<std::string> password_file;
};

}  // namespace kivo
