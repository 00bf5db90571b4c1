// The two front ends' answers to what the app layer asks of a person: the
// command line's (options first, a hidden prompt only on a terminal) and the
// menu's (always a prompt; a typed backup password is offered for keeping).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/frontend.h"

namespace kivo {

class CommandLineFrontend : public Frontend {
  public:
    // With `assume_yes` (--yes) a removal is not asked about.
    explicit CommandLineFrontend(bool assume_yes = false) : m_assume_yes(assume_yes) {}
    Result<std::optional<std::string>> ask_password(const Repository& repository,
                                                    PasswordUse use) override;
    Result<bool> keep_typed_password(const Repository& repository, PasswordUse use) override;
    std::unique_ptr<ProgressDisplay> show_progress(const Repository& repository) override;
    void warn(const std::string& line) override;
    Result<bool> confirm_removal(const Repository& repository, const RemovalScope& scope) override;

  private:
    bool m_assume_yes = false;
};

class MenuFrontend : public Frontend {
  public:
    Result<std::optional<std::string>> ask_password(const Repository& repository,
                                                    PasswordUse use) override;
    Result<bool> keep_typed_password(const Repository& repository, PasswordUse use) override;
    std::unique_ptr<ProgressDisplay> show_progress(const Repository& repository) override;
    void warn(const std::string& line) override;
    Result<bool> confirm_removal(const Repository& repository, const RemovalScope& scope) override;
};

}  // namespace kivo
