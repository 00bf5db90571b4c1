#include <gtest/gtest.h>

#include "platform/credentials.h"
#include "support/env_guard.h"
#include "support/keyring.h"

namespace kivo::test {

// The Credential Manager of a throw-away Wine prefix made by scripts/test-windows:
// on a real Windows machine the tests would write to the user's own store.
void require_private_keyring() {
    std::optional<std::string> prefix = environment_variable("WINEPREFIX");
    ASSERT_TRUE(prefix && prefix->find("/kivo-wine-") != std::string::npos)
        << "not a private Wine prefix: run under scripts/test-windows";
}

std::optional<std::string> stored_secret(const std::string& repository_name) {
    auto secret = read_credential("kivo", repository_name);
    if (!secret) {
        ADD_FAILURE() << secret.error();
        return std::nullopt;
    }
    return secret.value();
}

}  // namespace kivo::test
