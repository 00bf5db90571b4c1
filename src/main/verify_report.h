// The words of a verify (verify_archive) for people, as `kivo verify` and the
// menu's Verify Archive print them.
#pragma once

#include <string>

#include "app/verify_archive.h"

namespace kivo {

// 1, 3 or 0: only a verify that read every content succeeds.
int verify_exit_status(VerifyHeld held);

// "Error verifying '{name}': {failure}": the line of a repository whose
// session was refused, or whose check or repair failed.
std::string verify_failure_line(const RepositoryVerify& verified);

// Prints "Verifying repository: {name} ({path})" as a repository's check
// starts; when it ends, one line per problem on standard error, then on
// standard output "Verified session {id}: {n} files, {size}; {ok} intact, {p}
// with problems." (or "Checked session {id} for presence and size only, no
// password: ..." for an encrypted repository without a password). Of every
// kept session: "Verified {s} sessions, {r} records: {n} distinct copies,
// {size}; ..." ("Checked {s} sessions, {r} records for presence and size
// only, no password: ..."). After a repair: "Cannot repair '{path}': its
// source file is gone" on standard error for each one that cannot be
// ("Cannot repair '{path}': its copy is an older version kept for earlier
// sessions, and a run only makes the newest copy" for a set-aside version),
// then "Marked {n} copies for repair: the next run copies those files again
// from the source." A failure is verify_failure_line; an empty line follows
// each repository.
class VerifyTextReport : public VerifyListener {
  public:
    void starting(const Repository& repository) override;
    void ended(const RepositoryVerify& verified) override;
};

}  // namespace kivo
