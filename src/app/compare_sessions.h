// `diff`: what changed between two sessions of a repository, from the
// catalog alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/open_archive.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

enum class PathChange { added, removed, changed };

struct ChangedPath {
    PathChange change;
    std::string path;
};

struct SessionComparison {
    ArchiveSession from;
    ArchiveSession to;
    std::vector<ChangedPath> changes;  // in path order (bytewise)
    size_t added = 0;
    size_t removed = 0;
    size_t changed = 0;
};

// Compares session `from_id` with `to_id` of `repository`: a path only `to`
// records is added, one only `from` records removed, one whose content digest
// or permission bits differ changed (bits count only where both records name
// them). No ids: the second newest against the newest; only `from_id`: that
// one against the newest. Errors: "Repository '{name}' has fewer than two
// sessions, so there is nothing to compare", those of chosen_session,
// and the catalog's.
Result<SessionComparison> compare_sessions(OpenArchive archive, const Repository& repository,
                                           std::optional<int64_t> from_id,
                                           std::optional<int64_t> to_id);

}  // namespace kivo
