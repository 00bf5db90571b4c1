// The private Secret Service that scripts/with-keyring starts for the tests.
#pragma once

#include <optional>
#include <string>

namespace kivo::test {

// Fails the test unless it runs against the private keyring of
// scripts/with-keyring (a session bus, and a runtime folder under the temporary
// folder), so that no test ever writes to a user's own credential store.
void require_private_keyring();

// What the store holds for a repository name (service "kivo"), as secret-tool
// sees it; none when there is no entry.
std::optional<std::string> stored_secret(const std::string& repository_name);

}  // namespace kivo::test
