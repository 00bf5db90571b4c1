// Verifying a session of a repository, as `kivo verify` and the menu's Verify
// Archive share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "archive/verify.h"

namespace kivo {

struct VerifyReport {
    int64_t session_id = 0;  // the session checked
    VerifyOutcome outcome;
};

// Checks session `session_id` of `repository`, or its latest session when
// none is given, with the front end's progress display; without a password
// encrypted copies are checked for presence and size only. Errors: "No archive
// history found for '{name}'", those of session_of_repository for a given id,
// and those of verify_session.
Result<VerifyReport> verify_repository_session(OpenArchive archive, const Repository& repository,
                                               std::optional<int64_t> session_id,
                                               const std::optional<std::string>& password,
                                               Frontend& frontend);

}  // namespace kivo
