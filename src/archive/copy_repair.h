// Repairing copies that a verification found damaged or missing: their paths
// go on the journal of copies in doubt, so the next run copies those files
// again from the source instead of reusing what is archived.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_folder.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

struct CopyRepair {
    size_t marked = 0;                     // paths now in doubt: the next run copies them again
    std::vector<std::string> source_gone;  // paths whose source file is gone: not repairable
};

// Puts `relative_paths` (relative path texts of `repository`'s records) on
// the journal of the repository archive folder, beside what it names already,
// unless the source file at the path is gone (or is no regular file any
// more): those are named and left as they are. Error: the OS error text of a
// journal that cannot be read or written.
Result<CopyRepair> mark_copies_for_repair(const WritableArchive& archive,
                                          const Repository& repository,
                                          const std::vector<std::string>& relative_paths);

}  // namespace kivo
