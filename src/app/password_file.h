// The one way a password file is read, whoever names it (--password-file of
// any command, a repository's password_file in kivo.toml): a regular file
// only, never waited on (a FIFO) or read without end (a device), at most
// 64 KiB, and of it only the first line.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "platform/result.h"

namespace kivo {

// A password file is a line of text; anything larger is not one.
inline constexpr uint64_t k_password_file_limit = 64 * 1024;

struct PasswordFile {
    std::string password;  // the first line, without its line break
    // "Warning: ..." when users other than the owner may read the file (as
    // OpenSSH warns of a private key); the password serves all the same.
    std::optional<std::string> warning;
};

// The password in `file`. Errors: "Failed to read password file '{file}':
// {cause}", the cause being the OS error text, "Not a regular file", "The
// file is larger than 64 KiB" or "the first line is empty".
Result<PasswordFile> read_password_file(const std::string& file);

// The first line of a password file's text, without its line break ("\n" or
// "\r\n"); none when that line is empty.
std::optional<std::string> first_line(const std::string& text);

// Writes `password` to `{name}.password` beside kivo.toml, a new file only
// its owner may read, and names it as the repository's password_file in the
// configuration (saved): where no password store can be reached, every run
// finds it there. The path written, or an error: "Failed to write password
// file '{file}': {cause}" (also when something is at that name already), or
// the configuration's save error.
Result<std::string> write_configured_password_file(AppConfig& config, const std::string& name,
                                                   const std::string& password);

}  // namespace kivo
