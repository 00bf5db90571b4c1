// `run --dry-run`: what a run would archive and delete, printed per repository.
#pragma once

#include <vector>

#include "app/open_archive.h"

namespace kivo {

// Prints the plan of each target ("Dry run for repository: {name} ({path})",
// one line per file and per copy to remove, a total line, an empty line).
// A repository that cannot be listed gets "Error listing '{name}': {error}" on
// standard error and the others go on. Writes nothing. Returns 0, or
// k_exit_some_repositories_failed when a repository could not be listed.
// `allow_empty` as for the run: without it, a one-way repository that lists
// no files is refused as the run would refuse it. `by_folder` above 0: one
// line per folder down to that depth (and one for the files of the root)
// instead of one per file.
int print_dry_run(OpenArchive archive, const std::vector<Repository>& targets,
                  bool allow_empty = false, int by_folder = 0);

}  // namespace kivo
