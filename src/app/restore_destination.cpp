/*
 * Compares the archive folder and the restore destination in resolved form and refuses when either
 * holds the other. The destination may not exist yet, so its nearest resolvable ancestor is
 * resolved and the missing names are added back.
 */
#include "app/restore_destination.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/fs.h"
#include "platform/text.h"

namespace kivo {

namespace {

// The destination as it would be resolved once made: the nearest existing
// folder above it resolved (links followed), the missing rest appended.
std::optional<fs::path> resolved_destination(const std::string& destination) {
    std::error_code failed;
    fs::path wanted = fs::absolute(path_from_text(destination), failed).lexically_normal();
    if (failed) {
        return std::nullopt;
    }
    if (!wanted.has_filename() && wanted.has_relative_path()) {
        wanted = wanted.parent_path();  // "dest/" names "dest"
    }
    fs::path rest;
    // Climbs until a path resolves. With only /data present, /data/a/b fails, then /data/a, while
    // rest grows to b and a/b; the answer is the resolved /data joined with a/b.
    for (fs::path existing = wanted;; existing = existing.parent_path()) {
        if (Result<fs::path> resolved = canonical_path(existing)) {
            // Joining an empty rest would add a trailing separator, so a destination that resolves
            // whole is returned as it is.
            return rest.empty() ? *resolved : *resolved / rest;
        }
        // The root is its own parent: without this stop the loop would never end when even the
        // root fails to resolve.
        if (!existing.has_relative_path() || existing == existing.parent_path()) {
            return std::nullopt;
        }
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    }
}

}  // namespace

Status check_restore_destination(const std::string& destination, const std::string& target_dir) {
    if (target_dir.empty()) {
        return {};
    }
    Result<fs::path> archive = canonical_path(path_from_text(target_dir));
    if (!archive) {
        return {};  // no archive folder: nothing of it can be written over
    }
    std::optional<fs::path> resolved = resolved_destination(destination);
    if (!resolved) {
        return {};
    }
    if (std::optional<fs::path> below = path_below(*archive, *resolved)) {
        // An empty remainder means that both paths are the same.
        if (below->empty()) {
            return error("Restore destination '" + destination + "' is the archive folder itself");
        }
        return error("Restore destination '" + destination + "' lies inside the archive folder '" +
                     path_to_text(*archive) + "'");
    }
    if (path_below(*resolved, *archive)) {
        return error("Restore destination '" + destination + "' contains the archive folder '" +
                     path_to_text(*archive) + "'");
    }
    return {};
}

}  // namespace kivo
