// The status of the registered repositories with their latest sessions, as
// `kivo status` (as text or JSON) and the menu's Show Status share it.
#pragma once

#include <optional>
#include <vector>

#include "app/open_archive.h"
#include "archive/git_state.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

struct RepositoryStatus {
    Repository repository;
    std::optional<ArchiveSession> latest;  // none: never backed up
    // What the latest session kept of its working trees (git_state_store.h's
    // summary); empty when it kept none.
    std::vector<GitTreeState> git;
};

struct StatusReport {
    // In the order given, as far as the catalog could be read.
    std::vector<RepositoryStatus> repositories;
    // The catalog failure that ended the reading before the next repository.
    Status stopped;
};

// The latest session of each of `repositories` (the front end lists them), in
// their order; the first that cannot be read ends the report.
StatusReport repository_status(OpenArchive archive, const std::vector<Repository>& repositories);

}  // namespace kivo
