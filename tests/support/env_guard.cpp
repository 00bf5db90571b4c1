#include "support/env_guard.h"

#include <cstdlib>

namespace kivo::test {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

EnvGuard::EnvGuard(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) {
        m_old = old;
    }
    apply(m_name, value);
}

EnvGuard::~EnvGuard() {
    apply(m_name, m_old);
}

}  // namespace kivo::test
