// An encrypted repository's password check value: a fixed text sealed with
// the repository's password in the encrypted file format, so that one key
// derivation tells a wrong password from damaged copies before any copy is
// read. And the journal of a password change, which keeps every copy
// openable with one of the two passwords until the change is finished:
//
//   {archive}/.kivo-keys/{name}/check   the fixed text, sealed with the password
//   {archive}/.kivo-keys/{name}/old     while a change is unfinished: the old
//                                       password sealed with the new one
//   {archive}/.kivo-keys/{name}/new     the new password sealed with the old
//                                       one
//
// A change writes `old`, then `new`, re-seals every copy, then writes `check`
// with the new password and removes `new` and `old`. Either password then
// opens `check` directly or through one of the two journal files, and gives
// the other; a kill anywhere leaves that true.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "archive/archive_folder.h"
#include "archive/archive_layout.h"
#include "platform/result.h"

namespace kivo {

inline constexpr std::string_view k_password_check_text = "Kivo password check value 1\n";

// What the check value said about a password that it accepted.
struct CheckedPassword {
    // A change of the password is unfinished: the copies are sealed with
    // either this password or `other` (when the journal gave it).
    bool changing = false;
    std::optional<std::string> other;
    // Of the two, the one the change is going to (the new password).
    std::optional<std::string> new_password;
};

// Whether repository `name` has a check value (a file at its name).
bool has_password_check(const ArchiveFolder& archive, const std::string& name);

// Tries `password` on the check value of repository `name`. None when it has
// no check value, or one that is no sealed file of ours (cut short, another
// format): then the copies are the only judge. Error: "Wrong password for
// '{name}'" (kind wrong_password), also for a password the journal of an
// unfinished change does not lead to the check value either.
Result<std::optional<CheckedPassword>> open_password_check(const ArchiveFolder& archive,
                                                           const std::string& name,
                                                           const std::string& password);

// Writes (or replaces) the check value of repository `name` sealed with
// `password`, flushed to disk. Error: "Failed to write the password check
// value of '{name}': {cause}".
Status write_password_check(const ArchiveFolder& archive, const std::string& name,
                            const std::string& password);

// The journal of a change from `old_password` to `new_password`, written
// (flushed) before any copy is sealed again. Error as write_password_check's.
Status begin_password_change(const ArchiveFolder& archive, const std::string& name,
                             const std::string& old_password, const std::string& new_password);

// The change done: the check value sealed with `new_password`, then the
// journal removed. Error as write_password_check's.
Status finish_password_change(const ArchiveFolder& archive, const std::string& name,
                              const std::string& new_password);

// Removes the repository's check value and journal (its registration removed).
void remove_password_check(const ArchiveFolder& archive, const std::string& name);

// What the readers of a repository's copies learned from its check value in
// this process: the password it accepted, and the other one of an
// unfinished change. Kept per repository archive folder, so the engine's
// readers (restore, verify, a run's checks, the git state) find it through
// the layout they are given.
struct ConfirmedPassword {
    std::string password;
    std::optional<std::string> other;
};

void confirm_password(const ArchiveLayout& layout, const std::string& password,
                      const CheckedPassword& checked);
std::optional<ConfirmedPassword> confirmed_password(const std::filesystem::path& repository_folder);

// The password to try after `password` failed to open a copy of the
// repository at `repository_folder`: the other one of an unfinished change.
std::optional<std::string> other_password(const std::filesystem::path& repository_folder,
                                          const std::string& password);

// Whether `password` is known good for the repository's copies (its check
// value opened): then a copy that does not authenticate is damaged.
bool password_confirmed(const std::filesystem::path& repository_folder,
                        const std::string& password);

// What a copy that failed authentication under a confirmed password is.
inline constexpr std::string_view k_authentication_failed = "damaged (authentication failed)";

}  // namespace kivo
