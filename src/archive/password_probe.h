// Whether a password opens a repository's archived copies: tried on the two
// smallest copies, so a mistyped password is caught with one or two key
// derivations before it fails (or, in a run, splits) every file, while one
// damaged copy among them is not taken for a wrong password.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_layout.h"
#include "archive/previous_records.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// Success when one of the two smallest copies that exist opens with the
// password, or when no copy exists to try; otherwise the decryption error of
// the last copy tried.
Status probe_password(const std::vector<FileRecord>& records, const ArchiveLayout& layout,
                      const std::string& password);

// The same for the previous session's records of a run, read one row at a
// time: a large session is never copied whole into full rows.
Status probe_password(const PreviousRecords& records, const ArchiveLayout& layout,
                      const std::string& password);

}  // namespace kivo
