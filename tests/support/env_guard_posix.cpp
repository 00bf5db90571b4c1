/*
 * Reads and changes environment variables through the C library, copying each value out because a
 * later change may invalidate the pointer getenv returns.
 */
#include <cstdlib>

#include "support/env_guard.h"

namespace kivo::test {

std::optional<std::string> environment_variable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) {
        return std::string(value);
    }
    return std::nullopt;
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace kivo::test
