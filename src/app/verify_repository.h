// Verifying one repository's session (or every kept one) and repairing what
// failed: the steps of verify_archive.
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

// Checks session `session_id` of `repository` (chosen by the caller), or
// every kept session when none is given (verify_sessions), with the front
// end's progress display; without a password encrypted copies are checked for
// presence and size only. Errors: those of verify_session and verify_sessions.
Result<VerifyReport> verify_repository_session(OpenArchive archive, const Repository& repository,
                                               std::optional<int64_t> session_id,
                                               const std::optional<std::string>& password,
                                               Frontend& frontend);

// Puts the copies `report` found damaged or missing on the journal of copies
// in doubt, so the next run copies those files again from the source; the
// files whose source is gone are named in the outcome. Errors: those of
// mark_copies_for_repair.
Result<CopyRepair> repair_verified_copies(const WritableArchive& archive,
                                          const Repository& repository, const VerifyReport& report);

}  // namespace kivo
