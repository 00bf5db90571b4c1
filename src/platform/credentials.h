// The operating system's credential store: one secret per (service, user) pair.
// Linux: the Secret Service through libsecret (attributes `service` and
// `username`, label "{user}.{service}", default collection). Windows: a generic
// credential of the Credential Manager with target name "{user}.{service}",
// user name `user` and the secret as UTF-16LE (at most 2560 bytes), persisted
// for the enterprise. Its target names are case-insensitive: users "Docs" and
// "docs" share one entry there, while the Secret Service keeps two.
// Texts are UTF-8. Error texts are the store's own descriptions.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace kivo {

// Why a call failed: the store could not be reached at all (no session bus,
// no Secret Service on it, a locked keyring that cannot be unlocked without a
// person; on Windows no logon session that keeps credentials), or it answered
// and refused. A caller may go on without a store it cannot reach.
enum class CredentialFailure { Unreachable, Refused };

// Checks that an entry for service and user can be made: the store can be
// reached and the names are within its limits. Changes nothing. On failure
// `failure`, when given, says which kind it was.
Status check_credential_entry(const std::string& service, const std::string& user,
                              CredentialFailure* failure = nullptr);

// Creates the entry, or replaces the secret of the existing one; `failure` as
// above.
Status write_credential(const std::string& service, const std::string& user,
                        const std::string& secret, CredentialFailure* failure = nullptr);

// The entry's secret, or none when there is no entry. A secret that is not
// valid text is an error.
Result<std::optional<std::string>> read_credential(const std::string& service,
                                                   const std::string& user);

// Deletes the entry; succeeds also when there was none.
Status delete_credential(const std::string& service, const std::string& user);

}  // namespace kivo
