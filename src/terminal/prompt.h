// Terminal prompts, drawn on standard error: text input, hidden input, yes/no
// question, single- and multiple-choice lists. Every prompt yields its answer,
// the error text of a terminal failure (no console, input closed, I/O error),
// k_prompt_interrupted (of kind interrupted) when Ctrl-C was pressed, or
// k_prompt_went_back (of kind cancelled) when a text prompt that allows it was
// left with Esc.
//
// Each prompt comes twice: on the real terminal, and on a given key source and
// screen (which is how the tests drive them).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "terminal/console.h"

namespace kivo {

// The error text of a prompt ended by Ctrl-C, of kind ErrorKind::interrupted.
// The terminal is back as it was; the program ends with the status of an
// interrupt and says nothing more.
inline constexpr std::string_view k_prompt_interrupted = "Interrupted";

// True for the kind of a prompt's error ended by Ctrl-C. Every layer between a
// prompt and main hands such an error on with its kind (KIVO_TRY, take_error).
inline bool prompt_interrupted(ErrorKind kind) {
    return kind == ErrorKind::interrupted;
}

// The error of a text or hidden prompt left with Esc where Esc goes back; its
// kind is `cancelled`. The prompt's drawing is erased; the caller says what
// was given up.
inline constexpr std::string_view k_prompt_went_back = "Went back";

enum class PromptTheme { Coloured, Plain };

// What Esc does in a text or hidden prompt: nothing, or leave the prompt with
// k_prompt_went_back (in a flow that has somewhere to go back to).
enum class EscKey { Ignored, GoesBack };

// Whether Enter on an empty text prompt answers it (with "", which the
// validator sees too) or does nothing.
enum class EmptyAnswer { Refused, Accepted };

// What a list does with keys typed before it was drawn: a menu shown after
// other work drops them, since nobody typed them for it.
enum class EarlyKeys { Kept, Dropped };

// Returns an error message to show below the question, or none to accept.
using InputValidator = std::function<std::optional<std::string>(const std::string& answer)>;

// One line of text, not trimmed, not empty unless `empty` accepts it. A
// rejected answer shows the validator's message and asks again.
Result<std::string> prompt_text(const std::string& prompt, PromptTheme theme,
                                const InputValidator& validate = {}, EscKey esc = EscKey::Ignored,
                                EmptyAnswer empty = EmptyAnswer::Refused);

// Like prompt_text, but nothing typed is shown and the answer is not repeated.
Result<std::string> prompt_hidden(const std::string& prompt, EscKey esc = EscKey::Ignored);

// y/n at once, Enter for the default. An Enter typed right after a y or n
// confirms that answer out of habit: it is dropped, and never reaches what
// comes next.
Result<bool> prompt_yes_no(const std::string& prompt, bool default_yes);

// The index of the chosen item. Item `highlighted` is highlighted at first, so
// Enter (or Space) takes it at once; with none, nothing is: the first Down
// highlights the first item, the first Up the last, and Enter does nothing
// until then. In a list of up to nine items a number key chooses the item of
// that number; in a longer one the typed digits highlight the item of that
// number (1 then 2 reaches the twelfth), and Enter chooses. Esc and q do
// nothing: the list is left only by a choice. A one-line key hint stands
// under the list while it is shown.
Result<size_t> prompt_select(const std::string& prompt, const std::vector<std::string>& items,
                             std::optional<size_t> highlighted, EarlyKeys early = EarlyKeys::Kept);

// The indexes of the marked items, in list order (possibly none). Space ticks
// the highlighted item, a ticks every item (or clears them all when all are
// ticked), Enter confirms; a key hint stands under the list.
Result<std::vector<size_t>> prompt_multi_select(const std::string& prompt,
                                                const std::vector<std::string>& items);

// The same prompts reading `keys` and drawing on `screen`.
Result<std::string> prompt_text(KeySource& keys, Screen& screen, const std::string& prompt,
                                PromptTheme theme, const InputValidator& validate = {},
                                EscKey esc = EscKey::Ignored,
                                EmptyAnswer empty = EmptyAnswer::Refused);
Result<std::string> prompt_hidden(KeySource& keys, Screen& screen, const std::string& prompt,
                                  EscKey esc = EscKey::Ignored);
Result<bool> prompt_yes_no(KeySource& keys, Screen& screen, const std::string& prompt,
                           bool default_yes);
Result<size_t> prompt_select(KeySource& keys, Screen& screen, const std::string& prompt,
                             const std::vector<std::string>& items,
                             std::optional<size_t> highlighted, EarlyKeys early = EarlyKeys::Kept);
Result<std::vector<size_t>> prompt_multi_select(KeySource& keys, Screen& screen,
                                                const std::string& prompt,
                                                const std::vector<std::string>& items);

}  // namespace kivo
