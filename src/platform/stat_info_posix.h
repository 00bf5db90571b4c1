// The POSIX side's one reading of a stat record, shared by the files that
// examine entries (File and the confined folder).
#pragma once

#include <sys/stat.h>

#include "platform/file.h"

namespace kivo {

// Kind, size, modification time (seconds and nanoseconds) and permission bits.
FileInfo info_from_stat(const struct stat& st);

}  // namespace kivo
