// The prompts of one interactive front end on one terminal: the real one, or a
// given key source and screen. The menu and its front end ask everything
// through a Prompter, so tests drive whole flows with a table of key presses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "terminal/console.h"
#include "terminal/prompt.h"

namespace kivo {

class Prompter {
  public:
    // The real terminal, opened in raw mode for each prompt only, so that the
    // lines printed between prompts are written in its usual mode.
    Prompter() = default;
    // `keys` and `screen`, which must outlive the Prompter.
    Prompter(KeySource& keys, Screen& screen) : m_keys(&keys), m_screen(&screen) {}

    // The prompts of prompt.h, with their rules and errors.
    Result<std::string> text(const std::string& prompt, PromptTheme theme,
                             const InputValidator& validate = {}, EscKey esc = EscKey::Ignored,
                             EmptyAnswer empty = EmptyAnswer::Refused);
    Result<std::string> hidden(const std::string& prompt, EscKey esc = EscKey::Ignored);
    Result<bool> yes_no(const std::string& prompt, bool default_yes);
    Result<size_t> select(const std::string& prompt, const std::vector<std::string>& items,
                          std::optional<size_t> highlighted, EarlyKeys early = EarlyKeys::Kept);
    Result<std::vector<size_t>> multi_select(const std::string& prompt,
                                             const std::vector<std::string>& items);

  private:
    KeySource* m_keys = nullptr;
    Screen* m_screen = nullptr;
};

}  // namespace kivo
