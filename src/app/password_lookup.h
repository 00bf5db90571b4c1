// Where every intent that needs a repository's password takes it from, in
// this order: the --password option, the first line of --password-file (or
// else of the repository's password_file in kivo.toml), the KIVO_PASSWORD
// environment variable, the password store, and last the front
// end (a hidden prompt on a terminal). One order for the command line and the
// menu.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "archive/archive_folder.h"
#include "config/config.h"
#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The password options of one command line; the menu has none.
struct PasswordOptions {
    std::optional<std::string> password;       // --password
    std::optional<std::string> password_file;  // --password-file
};

// Tries a password on the archive before it is relied on or kept: success,
// or the refusal (kind wrong_password).
using PasswordTrial = std::function<Status(const std::string& password)>;

// The password of an encrypted repository from the first source that has one;
// none for an unencrypted repository, or when no source has one (the front
// end gave none). A password the person typed is first tried with `trial`
// (when given), so a mistyped one is neither kept nor used, then kept in the
// store when the front end says so; a store that fails is warned about
// through the front end ("Warning: The password of '{name}' was not saved to
// OS Keyring: {cause}; it serves this run only."), the password serves this
// work either way. A password file is read by read_password_file, its
// warning (a file others may read) given through the front end. Errors:
// read_password_file's, the trial's refusal and the front end's own.
Result<std::optional<std::string>> find_password(const Repository& repository,
                                                 const PasswordOptions& options, Frontend& frontend,
                                                 PasswordUse use, const PasswordTrial& trial = {});

// The same, with the repository's own `password_file` from kivo.toml as the
// source after --password-file: what every command and the menu use. Where
// the repository has a password check value, the password found is tried on
// it first (apply_password_check), and a typed one is judged by it rather
// than by `trial`.
Result<std::optional<std::string>> find_password(const AppConfig& config,
                                                 const Repository& repository,
                                                 const PasswordOptions& options, Frontend& frontend,
                                                 PasswordUse use, const PasswordTrial& trial = {});

// Tries `password` on the repository's check value: true when it opened (the
// password is then confirmed for the copies' readers, and an unfinished
// password change is warned about through the front end), false when the
// repository has none. Error: "Wrong password for '{name}'" (kind
// wrong_password).
Result<bool> apply_password_check(const ArchiveFolder& archive, const Repository& repository,
                                  const std::string& password, Frontend& frontend);

}  // namespace kivo
