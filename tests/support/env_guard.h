// Sets (or, with none, removes) an environment variable for the life of the
// guard, then puts the old value back.
#pragma once

#include <optional>
#include <string>

namespace kivo::test {

class EnvGuard {
  public:
    EnvGuard(std::string name, const std::optional<std::string>& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The variable's value as the platform holds it (on Windows in UTF-8, an
// unpaired surrogate in its three-byte form), or none when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable, or removes it for none. On Windows bytes that are not
// UTF-8 become unpaired surrogates, the form a variable that is not Unicode
// has there.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace kivo::test
