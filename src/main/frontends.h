// The two front ends' answers to what the app layer asks of a person: the
// command line's (options first, a hidden prompt only on a terminal) and the
// menu's (always a prompt; a typed backup password is offered for keeping).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/frontend.h"
#include "terminal/prompt.h"
#include "terminal/prompter.h"

namespace kivo {

// A new encryption password, typed twice on the terminal ("Enter encryption
// password", "Confirm password"): a typo would otherwise encrypt every copy
// under a password nobody knows. After "Passwords do not match." both are
// asked again. With EscKey::GoesBack, Esc in either ends it with
// k_prompt_went_back. Error: the terminal's.
Result<std::string> prompt_new_password(EscKey esc = EscKey::Ignored);
// The same on `prompts` (the terminal, or a given key source and screen).
Result<std::string> prompt_new_password(Prompter& prompts, EscKey esc = EscKey::Ignored);
// The same with other words: `question`, then `confirm`.
Result<std::string> prompt_new_password(Prompter& prompts, const std::string& question,
                                        const std::string& confirm, EscKey esc = EscKey::Ignored);

// Whether the command line may ask the person: standard input and standard
// error are a terminal.
bool command_line_can_ask();

class CommandLineFrontend : public Frontend {
  public:
    // never: a run the scheduler started, which must not wait for a person.
    enum class Prompts { on_terminal, never };
    // With `assume_yes` (--yes) a removal is not asked about.
    explicit CommandLineFrontend(Prompts prompts = Prompts::on_terminal, bool assume_yes = false)
        : m_prompts(prompts), m_assume_yes(assume_yes) {}
    Result<std::optional<std::string>> ask_password(const Repository& repository,
                                                    PasswordUse use) override;
    Result<bool> keep_typed_password(const Repository& repository, PasswordUse use) override;
    std::unique_ptr<ProgressDisplay> show_progress(const Repository& repository) override;
    void warn(const std::string& line) override;
    Result<bool> confirm_removal(const Repository& repository, const RemovalScope& scope) override;

  private:
    Prompts m_prompts;
    bool m_assume_yes = false;
};

// Asks through `prompts`, which must outlive it.
class MenuFrontend : public Frontend {
  public:
    explicit MenuFrontend(Prompter& prompts) : m_prompts(prompts) {}
    Result<std::optional<std::string>> ask_password(const Repository& repository,
                                                    PasswordUse use) override;
    Result<bool> keep_typed_password(const Repository& repository, PasswordUse use) override;
    std::unique_ptr<ProgressDisplay> show_progress(const Repository& repository) override;
    void warn(const std::string& line) override;
    Result<bool> confirm_removal(const Repository& repository, const RemovalScope& scope) override;

  private:
    Prompter& m_prompts;
};

}  // namespace kivo
