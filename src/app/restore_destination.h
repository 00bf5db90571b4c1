// A restore writes only outside the archive folder: a destination there could
// overwrite another repository's only copies, the catalog or the lock.
#pragma once

#include <string>

#include "platform/result.h"

namespace kivo {

// Refuses a destination (as typed, existing or not) that is the archive
// folder, lies inside it or contains it. Nothing is written. A destination
// that cannot be resolved passes: the restore reports it.
Status check_restore_destination(const std::string& destination, const std::string& target_dir);

}  // namespace kivo
