// `kivo passwd` and the menu's Change Password: the present password from
// the usual sources, the new one typed twice (or from a file), every copy
// sealed again, and the password store brought along where it held the old.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "app/open_archive.h"
#include "app/password_lookup.h"
#include "archive/archive_folder.h"
#include "archive/password_change.h"
#include "platform/result.h"

namespace kivo {

struct PasswordChangeRequest {
    PasswordOptions current;                       // --password, --password-file
    std::optional<std::string> new_password_file;  // --new-password-file
    PasswordChangeHooks hooks;                     // tests stop a change with these
};

struct PasswordChangeReport {
    PasswordChangeOutcome outcome;
    bool store_updated = false;              // the password store now holds the new password
    std::optional<std::string> store_error;  // it held the old one and could not be updated
    // The repository's password_file in kivo.toml, which still holds the old password.
    std::optional<std::string> stale_password_file;
};

// Changes the password of encrypted `repository` under the archive folder's
// lock. Errors: "Repository '{name}' is not encrypted", "The current password
// of '{name}' is required but not provided or stored.", "A new password for
// '{name}' is required: give --new-password-file or type it on a terminal",
// read_password_file's, change_password's ("Wrong password for '{name}'",
// "The new password is empty", ...), and the front end's own.
Result<PasswordChangeReport> change_repository_password(OpenArchive archive,
                                                        const WritableArchive& writable,
                                                        const Repository& repository,
                                                        const PasswordChangeRequest& request,
                                                        Frontend& frontend);

}  // namespace kivo
