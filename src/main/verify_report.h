// `verify` for one repository as both front ends show it: checks a session's
// archived copies and prints what does not hold and a closing line with the
// counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "platform/result.h"

namespace kivo {

// Verifies session `session_id` of `repository`, or its latest session when
// none is given. Prints "Verifying repository: {name} ({path})", one line per
// problem on standard error, then on standard output "Verified session {id}:
// {n} files, {size}; {ok} intact, {p} with problems." (or "Checked session
// {id} for presence and size only, no password: ..." for an encrypted
// repository without a password). True when every copy holds. With `repair`
// (the archive folder under its lock) the copies that fail are put in doubt
// for the next run: "Cannot repair '{path}': its source file is gone" on
// standard error for each one that cannot be ("Cannot repair '{path}': its
// copy is an older version kept for earlier sessions, and a run only makes the
// newest copy" for a set-aside version), then "Marked {n} copies for
// repair: the next run copies those files again from the source." Errors:
// "No archive history found for '{name}'", those of verify_session, "Failed
// to mark the copies for repair: {cause}".
Result<bool> verify_repository(OpenArchive archive, const Repository& repository,
                               std::optional<int64_t> session_id,
                               const std::optional<std::string>& password, Frontend& frontend,
                               const WritableArchive* repair = nullptr);

}  // namespace kivo
