/*
 * Checks that the tests run on a throw-away keyring and reads secrets back through the secret-tool
 * program, independently of kivo's own code.
 */
#include "support/keyring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/run_program.h"

namespace kivo::test {

void require_private_keyring() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(bus != nullptr && *bus != '\0')
        << "no session bus: run under dbus-run-session -- scripts/with-keyring";
    std::string temp = std::filesystem::temp_directory_path().string();
    // rfind from position 0 is a prefix test: the runtime folder's path must start with the
    // temporary folder's.
    ASSERT_TRUE(runtime != nullptr && std::string(runtime).rfind(temp, 0) == 0)
        << "not the private keyring: run under dbus-run-session -- scripts/with-keyring";
}

std::optional<std::string> stored_secret(const std::string& repository_name) {
    ProgramResult lookup =
        run_program({"secret-tool", "lookup", "service", "kivo", "username", repository_name});
    // Any failure of the tool reads as "no entry".
    if (lookup.exit_code != 0) {
        return std::nullopt;
    }
    std::string secret = lookup.out;
    // Drops one newline at most.
    if (secret.ends_with('\n')) {
        secret.pop_back();
    }
    return secret;
}

}  // namespace kivo::test
