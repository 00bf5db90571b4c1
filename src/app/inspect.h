// The intents that only look: a dry run's plan, why a path is or is not
// archived, the sessions the catalog keeps. Each returns data; the front end
// words it.
#pragma once

#include <string>
#include <vector>

#include "app/open_archive.h"
#include "archive/backup_plan.h"
#include "archive/discovery.h"
#include "platform/line_sink.h"

namespace kivo {

// What a run of `repository` would archive and delete; writes nothing. With
// `allow_empty` as for the run.
Result<BackupPlan> plan_repository(OpenArchive archive, const Repository& repository,
                                   bool allow_empty, const LineSink& warn);

// Whether a run of `repository` archives `path`, and why not.
Result<PathDecision> explain_repository_path(OpenArchive archive, const Repository& repository,
                                             const std::string& path);

// The sessions the catalog keeps for `repository`, newest first.
Result<std::vector<ArchiveSession>> list_sessions(OpenArchive archive,
                                                  const Repository& repository);

}  // namespace kivo
