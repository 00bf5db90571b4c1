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

}  // namespace kivo::test
