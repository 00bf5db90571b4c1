// `kivo passwd` and the lines both front ends print after a password change.
#pragma once

#include <string>
#include <vector>

#include "app/change_password.h"
#include "app/open_archive.h"
#include "archive/archive_folder.h"
#include "main/cli.h"

namespace kivo {

// The summary ("Re-encrypted N copies of 'NAME'") first, then what else the
// person should know: copies a stopped change had done, copies neither
// password opened, the password store, a password_file still holding the old
// one. Lines beginning "Warning: " go to standard error.
std::vector<std::string> password_change_lines(const Repository& repository,
                                               const PasswordChangeReport& report);

// Returns the exit status.
int run_passwd(const PasswdCommand& command, OpenArchive archive, const WritableArchive& writable);

}  // namespace kivo
