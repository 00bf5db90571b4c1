// `verify` for one repository as both front ends show it: checks a session's
// archived copies and prints what does not hold and a closing line with the
// counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "archive/verify.h"
#include "platform/result.h"

namespace kivo {

// How far a verify held, worst first: a copy failed or could not be checked;
// every copy there with its size, but some contents not read (an encrypted
// repository without its password); every copy's content read and intact.
enum class VerifyHeld { no, presence_only, content };

VerifyHeld verify_held(const VerifyOutcome& outcome);

// 1, 3 or 0: only a verify that read every content succeeds.
int verify_exit_status(VerifyHeld held);

// Verifies session `session_id` of `repository`, or its latest session when
// none is given. Prints "Verifying repository: {name} ({path})", one line per
// problem on standard error, then on standard output "Verified session {id}:
// {n} files, {size}; {ok} intact, {p} with problems." (or "Checked session
// {id} for presence and size only, no password: ..." for an encrypted
// repository without a password). With `all_sessions` every kept session is
// checked, each distinct copy once: "Verified {s} sessions, {r} records: {n}
// distinct copies, {size}; ..." ("Checked {s} sessions, {r} records for
// presence and size only, no password: ..."). Returns how far the copies
// held. With `repair`
// (the archive folder under its lock) the copies that fail are put in doubt
// for the next run: "Cannot repair '{path}': its source file is gone" on
// standard error for each one that cannot be ("Cannot repair '{path}': its
// copy is an older version kept for earlier sessions, and a run only makes the
// newest copy" for a set-aside version), then "Marked {n} copies for
// repair: the next run copies those files again from the source." Errors:
// "No archive history found for '{name}'", those of verify_session, "Failed
// to mark the copies for repair: {cause}".
Result<VerifyHeld> verify_repository(OpenArchive archive, const Repository& repository,
                                     std::optional<int64_t> session_id,
                                     const std::optional<std::string>& password, Frontend& frontend,
                                     const WritableArchive* repair = nullptr,
                                     bool all_sessions = false);

}  // namespace kivo
