// Verifying a session of a repository, as `kivo verify` and the menu's Verify
// Archive share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "archive/copy_repair.h"
#include "archive/verify.h"

namespace kivo {

struct VerifyReport {
    int64_t session_id = 0;  // the session checked; of every kept session, the newest
    VerifyOutcome outcome;
};

// Checks session `session_id` of `repository`, or its latest session when
// none is given, with the front end's progress display; without a password
// encrypted copies are checked for presence and size only. Errors: "No archive
// history found for '{name}'", those of session_of_repository for a given id,
// and those of verify_session. With `all_sessions` every kept session is
// checked instead (verify_sessions), `session_id` unused.
Result<VerifyReport> verify_repository_session(OpenArchive archive, const Repository& repository,
                                               std::optional<int64_t> session_id,
                                               const std::optional<std::string>& password,
                                               Frontend& frontend, bool all_sessions = false);

// Puts the copies `report` found damaged or missing on the journal of copies
// in doubt, so the next run copies those files again from the source; the
// files whose source is gone are named in the outcome. Errors: those of
// mark_copies_for_repair.
Result<CopyRepair> repair_verified_copies(const WritableArchive& archive,
                                          const Repository& repository, const VerifyReport& report);

}  // namespace kivo
