// Terminal prompts, drawn on standard error: text input, hidden input, yes/no
// question, single- and multiple-choice lists. Every prompt yields its answer
// or the error text of a terminal failure (no console, input closed, I/O error).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kivo {

enum class PromptTheme { Coloured, Plain };

// Returns an error message to show below the question, or none to accept.
using InputValidator = std::function<std::optional<std::string>(const std::string& answer)>;

// One line of text, not empty, not trimmed. A rejected answer shows the
// validator's message and asks again.
Result<std::string> prompt_text(const std::string& prompt, PromptTheme theme,
                                const InputValidator& validate = {});

// Like prompt_text, but nothing typed is shown and the answer is not repeated.
Result<std::string> prompt_hidden(const std::string& prompt);

// y/n at once, Enter for the default.
Result<bool> prompt_yes_no(const std::string& prompt, bool default_yes);

// The index of the chosen item. `highlighted` none: nothing highlighted at
// first, and Enter does nothing until an arrow key moved the highlight.
Result<size_t> prompt_select(const std::string& prompt, const std::vector<std::string>& items,
                             std::optional<size_t> highlighted);

// The indexes of the marked items, in list order (possibly none).
Result<std::vector<size_t>> prompt_multi_select(const std::string& prompt,
                                                const std::vector<std::string>& items);

}  // namespace kivo
