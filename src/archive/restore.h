// The restore: writes every file of one archive session back below a
// destination, and checks each restored file against its record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_folder.h"
#include "archive/progress.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// What a restore did. Every file is attempted; a file that could not be
// restored, or whose restored bytes differ from what its record names, is
// listed in `problems` (one line each, in record order).
struct RestoreOutcome {
    size_t file_count = 0;              // records of the session
    uint64_t bytes_restored = 0;        // bytes written into restored files
    std::vector<std::string> problems;  // one line per file not restored exactly
    std::string destination;            // as the caller gave it

    bool ok() const { return problems.empty(); }
};

// Which records of the session a restore takes, by relative path; empty: all.
using RestoreFilter = std::function<bool(std::string_view relative_path)>;

// Whether restored files get the set-user-ID and set-group-ID bits their
// records name. Cleared unless asked for: whoever can write the archive folder
// could otherwise have a restore by root make a set-user-ID program.
enum class SetIdBits { cleared, kept };

// The outcome, or an error text when nothing could be attempted (destination,
// empty session, missing archive folder, missing password, a password the
// copies refuse: of kind wrong_password). With a `filter`, only the records it
// keeps are restored and counted. A plain file gets its record's permission
// bits (the copy's when the record names none), less the set-ID bits unless
// `setid` keeps them; a decrypted file is owner-only.
Result<RestoreOutcome> restore_archive(const Repository& repository, int64_t session_id,
                                       const std::string& destination, const ArchiveFolder& archive,
                                       Catalog& catalog, const std::optional<std::string>& password,
                                       const ProgressSink& progress = {},
                                       const RestoreFilter& filter = {},
                                       SetIdBits setid = SetIdBits::cleared);

}  // namespace kivo
