/*
 * Captures the old value in the initialiser list, before the constructor body overwrites it, for
 * the destructor to restore.
 */
#include "support/env_guard.h"

namespace kivo::test {

EnvGuard::EnvGuard(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)), m_old(environment_variable(m_name)) {
    set_environment_variable(m_name, value);
}

EnvGuard::~EnvGuard() {
    set_environment_variable(m_name, m_old);
}

}  // namespace kivo::test
