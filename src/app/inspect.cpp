/*
 * Answers questions about a repository by handing its settings to the planning, path and catalog
 * functions. The configuration is read by repository name on each call.
 */
#include "app/inspect.h"

#include "db/catalog_ops.h"

namespace kivo {

Result<BackupPlan> plan_repository(OpenArchive archive, const Repository& repository,
                                   bool allow_empty, const LineSink& warn) {
    // A copy, since the caller's repository is const and these two flags are taken from the
    // configuration for this plan only.
    Repository target = repository;
    target.keep_regenerable = keeps_regenerable(archive.config, repository.name);
    target.keep_git_state = keeps_git_state(archive.config, repository.name);
    return plan_backup(target, archive.folder(), archive.config.global_exclude, archive.catalog,
                       warn, allow_empty);
}

Result<PathDecision> explain_repository_path(OpenArchive archive, const Repository& repository,
                                             const std::string& path) {
    // Uses the same global excludes and regenerable setting as plan_repository, so a change to one
    // of the two calls belongs in the other as well.
    return explain_path(repository.path, archive.config.global_exclude,
                        keeps_regenerable(archive.config, repository.name), path,
                        archive.folder().root());
}

Result<std::vector<ArchiveSession>> list_sessions(OpenArchive archive,
                                                  const Repository& repository) {
    return list_archive_sessions(archive.catalog, repository.id);
}

}  // namespace kivo
