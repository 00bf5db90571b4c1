// Repository passwords in the operating system's credential store, one entry
// per repository name (service "kivo", target name "{name}.kivo").
#pragma once

#include <optional>
#include <string>

#include "platform/credentials.h"
#include "platform/result.h"

namespace kivo {

// Creates or replaces the entry. Errors: "Keyring init failed: ...",
// "Keyring save failed: ..."; `failure`, when given, tells a store that could
// not be reached from one that refused.
Status store_password(const std::string& repository_name, const std::string& password,
                      CredentialFailure* failure = nullptr);

// The stored password, or none for any failure (no entry, no store, bad text).
std::optional<std::string> load_password(const std::string& repository_name);

// Deletes the entry; every failure is ignored.
void delete_password(const std::string& repository_name);

}  // namespace kivo
