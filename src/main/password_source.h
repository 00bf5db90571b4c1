// Where `kivo run` and `kivo restore` take a repository's password from, in
// this order: the --password option, the first line of --password-file, the
// KIVO_PASSWORD environment variable, the password store, and last a hidden
// prompt when standard input is a terminal.
#pragma once

#include <optional>
#include <string>

#include "db/catalog.h"
#include "platform/result.h"

namespace kivo {

// The password options of one command line.
struct PasswordOptions {
    std::optional<std::string> password;       // --password
    std::optional<std::string> password_file;  // --password-file
};

// The password of an encrypted repository from the first source that has one;
// none for an unencrypted repository, or when no source has one and standard
// input or standard error is no terminal. `prompt` is the question of the hidden prompt.
// Errors: "Failed to read password file '{file}': {cause}", a file whose
// first line is empty, and a terminal failure of the prompt.
Result<std::optional<std::string>> find_password(const Repository& repository,
                                                 const PasswordOptions& options,
                                                 const std::string& prompt);

// The first line of a password file's text, without its line break ("\n" or
// "\r\n"); none when that line is empty.
std::optional<std::string> first_line(const std::string& text);

}  // namespace kivo
