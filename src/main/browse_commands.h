// The commands that look into the catalog's sessions: ls, diff and find.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// Lists the files of one session.
struct LsCommand {
    std::string repo;
    std::optional<int64_t> archive_id;  // none: the newest session
    std::vector<std::string> patterns;  // .kivo.ignore patterns; none: every file
    bool json = false;
};

// Says what changed between two sessions.
struct DiffCommand {
    std::string repo;
    std::optional<int64_t> from_id;  // none: the second newest session
    std::optional<int64_t> to_id;    // none: the newest session
    bool json = false;
};

// Lists every session that holds a path the patterns choose.
struct FindCommand {
    std::optional<std::string> repo;    // none: every repository
    std::vector<std::string> patterns;  // at least one
    bool json = false;
};

}  // namespace kivo
