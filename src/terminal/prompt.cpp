/*
 * Runs each prompt as a loop that draws its lines, waits for one key, and changes the input, the
 * highlight or the marks until a key gives an answer. Drawing goes through a LiveArea that lives
 * as long as the call, and keys come through a local next_key that turns Ctrl-C and read failures
 * into errors. Text and hidden input share read_line; the two lists share the paging, scrolling
 * and item drawing. The overloads without a key source open the real console for one prompt and
 * pass it in as both keys and screen.
 */
#include "terminal/prompt.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "terminal/prompt_screen.h"

namespace kivo {

namespace {

// ANSI style sequences. k_reset ends bold and colour together, so each styled stretch closes with
// it, and bold text after a coloured mark has to be switched on again.
constexpr char k_reset[] = "\x1b[0m";
constexpr char k_bold[] = "\x1b[1m";
constexpr char k_green[] = "\x1b[32m";
constexpr char k_cyan[] = "\x1b[36m";
constexpr char k_red[] = "\x1b[31m";
constexpr char k_grey[] = "\x1b[90m";

// The prefix for failures of the terminal itself. Ctrl-C, Esc and validator messages go without
// it.
std::string terminal_error(const std::string& cause) {
    return "Terminal error: " + cause;
}

// How long after a one-key y/n answer an Enter still counts as confirming it.
// Habit puts it a keystroke behind the letter; a deliberate Enter comes once
// the next prompt has been read, and that prompt is drawn only after this.
constexpr std::chrono::milliseconds k_confirming_enter{400};

// The coloured theme's question line: "? {prompt} ›".
std::string coloured_question(const std::string& prompt) {
    // `prompt` must have been through printable already. Running printable over the finished line
    // instead would turn the escape bytes of the styles into U+FFFD.
    return std::string(k_bold) + k_green + "?" + k_reset + " " + k_bold + prompt + k_reset + " " +
           k_grey + "\xE2\x80\xBA" + k_reset;
}

// The coloured theme's line for a finished prompt: "✔ {prompt} · {answer}".
std::string coloured_answer(const std::string& prompt, const std::string& answer) {
    std::string line =
        std::string(k_green) + "\xE2\x9C\x94" + k_reset + " " + k_bold + prompt + k_reset;
    // With no answer text the dot is left out too, as when a multiple choice is confirmed with
    // nothing ticked.
    if (!answer.empty()) {
        line += std::string(" ") + k_grey + "\xC2\xB7" + k_reset + " " + answer;
    }
    return line;
}

// Runs a prompt on the real terminal, in raw mode while it runs.
template <typename Prompt>
auto on_terminal(Prompt&& prompt) -> decltype(prompt(std::declval<TerminalConsole&>())) {
    auto opened = TerminalConsole::open();
    // The error goes on unchanged, because open() already puts "Terminal error: " in front of the
    // cause.
    KIVO_TRY(opened);
    // The console belongs to this call, so raw mode lasts until the prompt has its result, on
    // success and on error alike.
    TerminalConsole console = std::move(opened).value();
    return prompt(console);
}

// The next key. Ctrl-C ends the prompt with k_prompt_interrupted, leaving the
// drawing as it is.
Result<KeyPress> next_key(KeySource& keys, LiveArea& area) {
    auto key = keys.next_key();
    if (!key.ok()) {
        // Moves below the drawing first, so that whatever is printed about the error does not land
        // on top of the prompt.
        area.abandon();
        return error(terminal_error(key.error()));
    }
    if (key->kind == KeyKind::CtrlC) {
        area.abandon();
        // The kind matters as much as the text: callers recognise an interrupt by
        // ErrorKind::interrupted.
        return error(ErrorKind::interrupted, std::string(k_prompt_interrupted));
    }
    return key;
}

// Hides the cursor while a list is shown.
class HiddenCursor {
  public:
    // A failure to hide the cursor does not stop the prompt; the draw that follows reports its own
    // errors.
    explicit HiddenCursor(Screen& screen) : m_screen(screen) {
        Status ignored = m_screen.set_cursor_visible(false);
        (void)ignored;
    }
    // Runs on every way out of a list, errors and Ctrl-C included, so the cursor does not stay
    // hidden after the prompt.
    ~HiddenCursor() {
        Status ignored = m_screen.set_cursor_visible(true);
        (void)ignored;
    }
    // A copy would show the cursor again when it died, while the list is still on screen.
    HiddenCursor(const HiddenCursor&) = delete;
    HiddenCursor& operator=(const HiddenCursor&) = delete;

  private:
    Screen& m_screen;
};

// The loop behind text and hidden prompts. `input` holds the raw answer and is what gets returned;
// only its drawn form passes through printable. `message` is the validator's last objection and
// stays under the question while the next answer is typed.
Result<std::string> read_line(KeySource& keys, Screen& screen, const std::string& prompt,
                              PromptTheme theme, const InputValidator& validate, bool hidden,
                              EscKey esc, EmptyAnswer empty = EmptyAnswer::Refused) {
    LiveArea area(screen);
    const std::string shown_prompt = printable(prompt);
    const bool coloured = theme == PromptTheme::Coloured;
    const std::string question =
        coloured ? coloured_question(shown_prompt) + " " : shown_prompt + ": ";

    std::string input;
    std::optional<std::string> message;
    while (true) {
        // For hidden input not even a placeholder is drawn, so the number of characters typed does
        // not show either.
        std::vector<std::string> lines{question + (hidden ? std::string() : printable(input))};
        if (message) {
            lines.push_back(coloured ? std::string(k_red) + "\xE2\x9C\x98 " + printable(*message) +
                                           k_reset
                                     : printable(*message));
        }
        if (Status drawn = area.draw(lines, 0); !drawn.ok()) {
            return error(terminal_error(drawn.error()));
        }
        auto key = next_key(keys, area);
        KIVO_TRY(key);
        switch (key->kind) {
            case KeyKind::Character:
                // The text of one key can be several bytes of UTF-8, which is why Backspace goes
                // through pop_character and not pop_back.
                input += key->text;
                break;
            case KeyKind::Space:
                input += ' ';
                break;
            case KeyKind::Backspace:
                pop_character(input);
                break;
            case KeyKind::Esc:
                if (esc == EscKey::GoesBack) {
                    // Finishing with no lines erases the question, so nothing of the abandoned
                    // prompt stays on screen.
                    if (Status erased = area.finish({}); !erased.ok()) {
                        return error(terminal_error(erased.error()));
                    }
                    return error(ErrorKind::cancelled, std::string(k_prompt_went_back));
                }
                break;
            case KeyKind::Enter: {
                // Comes before the validator, which therefore sees an empty answer only under
                // EmptyAnswer::Accepted. The refused Enter also takes down an older message.
                if (input.empty() && empty == EmptyAnswer::Refused) {
                    message.reset();
                    break;
                }
                // An empty std::function means that every answer is accepted; calling it would
                // throw.
                if (validate) {
                    if (auto rejected = validate(input)) {
                        message = std::move(*rejected);
                        // The next attempt starts from nothing, so for hidden input there are no
                        // unseen leftovers to delete.
                        input.clear();
                        break;
                    }
                }
                std::string last_line;
                if (hidden) {
                    // The line that stays is the bare question, so a hidden answer is not revealed
                    // at the end.
                    last_line = question;
                } else if (coloured) {
                    last_line = coloured_answer(shown_prompt, printable(input));
                } else {
                    last_line = question + printable(input);
                }
                if (Status done = area.finish({last_line}); !done.ok()) {
                    return error(terminal_error(done.error()));
                }
                return input;
            }
            default:
                break;
        }
    }
}

// The rows of the terminal left for items between the prompt line and the
// key hint.
size_t page_size(const Screen& screen, const std::string& prompt_line, size_t item_count) {
    const size_t columns = std::max<size_t>(screen.columns(), 1);
    const size_t rows = std::max<size_t>(screen.rows(), 1);
    size_t width = display_width(prompt_line);
    // Width 0 is handled apart because width - 1 would wrap around to a huge number.
    size_t prompt_rows = width == 0 ? 1 : (width - 1) / columns + 1;
    const size_t reserved = prompt_rows + 2;  // the hint, and the row a list always left free
    size_t page = rows > reserved ? rows - reserved : 1;
    return std::min(page, item_count);
}

// The key hint under a list, dimmed and cut to one row.
std::string hint_line(const Screen& screen, const std::string& hint) {
    const size_t columns = std::max<size_t>(screen.columns(), 1);
    // One column stays free so that the hint does not fill its row. The text is cut before the
    // styles go on, which keeps k_reset from being cut off.
    return std::string(k_grey) + fit_width(hint, columns > 1 ? columns - 1 : 1) + k_reset;
}

// Up to nine items each digit picks its own; a tenth is picked by 0, as on a
// phone's keypad.
constexpr size_t k_most_items_picked_by_one_key = 10;

// Says what the digits do in a list of this length: 7 items give "1-7 pick", 10 give "1-9, 0
// pick", 12 give "1-12 highlight".
std::string select_hint(size_t count) {
    std::string numbers = count == 1 ? "1" : "1-" + std::to_string(count);
    if (count == 10) {
        numbers = "1-9, 0";
    }
    return "\xE2\x86\x91/\xE2\x86\x93 move, Enter choose, " + numbers +
           (count <= k_most_items_picked_by_one_key ? " pick" : " highlight");
}

constexpr char k_multi_select_hint[] =
    "\xE2\x86\x91/\xE2\x86\x93 move, Space tick, a all, Enter confirm";

// The decimal digit of a key, or none.
std::optional<size_t> digit_of(const KeyPress& key) {
    // The size check comes before text[0] is read and also rules out characters of several bytes.
    if (key.kind == KeyKind::Character && key.text.size() == 1 && key.text[0] >= '0' &&
        key.text[0] <= '9') {
        return static_cast<size_t>(key.text[0] - '0');
    }
    return std::nullopt;
}

// In a list too long for one key per item, digits add up to an item number:
// `typed` is the number so far. A digit that would lead past the end starts a
// new number, so a mistyped digit costs no more than typing on. The index of
// the item to highlight, or none for a number that names no item (0).
std::optional<size_t> typed_item(size_t& typed, size_t digit, size_t count) {
    // With 12 items, 1 gives 1 (index 0), then 2 gives 12 (index 11), then 3 gives 123, which is
    // past the end, so the number restarts at 3 (index 2). Since `typed` never stays above
    // `count`, it cannot grow without bound.
    typed = typed * 10 + digit;
    if (typed > count) {
        typed = digit;
    }
    if (typed == 0) {
        return std::nullopt;
    }
    return typed - 1;
}

// Keeps the highlighted item inside the shown page starting at `top`.
size_t scroll_to(size_t top, std::optional<size_t> highlighted, size_t page, size_t count) {
    if (highlighted) {
        if (*highlighted < top) {
            top = *highlighted;
        } else if (*highlighted >= top + page) {
            top = *highlighted + 1 - page;
        }
    }
    // Pulls the page back when the window has grown, so that no rows are left unused at the end:
    // 12 items on a page of 10 allow a top of 2 at most.
    return std::min(top, count - page);
}

// An item line: arrow when highlighted, box when marks are shown, text cut to fit.
std::string item_line(const Screen& screen, const std::string& item, bool highlighted,
                      std::optional<bool> marked) {
    const size_t columns = std::max<size_t>(screen.columns(), 1);
    // The arrow or its blank takes 2 columns and a box with its space 4 more. One further column
    // stays free, so at 80 columns a marked item gets 80 - 6 - 1 = 73 and does not wrap.
    const size_t prefix = marked ? 6 : 2;
    const size_t room = columns > prefix + 1 ? columns - prefix - 1 : 1;
    // Cleaned first and cut next, with the colours added last, so the cut cannot fall inside an
    // escape sequence.
    std::string text = fit_width(printable(item), room);
    std::string line = highlighted ? std::string(k_cyan) + "\xE2\x9D\xAF" + k_reset + " " : "  ";
    if (marked) {
        line += *marked ? std::string(k_green) + "[x]" + k_reset + " " : "[ ] ";
    }
    line += highlighted ? std::string(k_cyan) + text + k_reset : text;
    return line;
}

// Moves the highlight one step, wrapping at the ends; from none, Down
// reaches the first item and Up the last.
size_t step(std::optional<size_t> highlighted, bool down, size_t count) {
    // `count` must not be 0: count - 1 would wrap around and the remainders below would divide by
    // zero.
    if (!highlighted) {
        return down ? 0 : count - 1;
    }
    if (down) {
        return (*highlighted + 1) % count;
    }
    // Adding `count` before taking 1 away keeps the unsigned value from going below zero: Up from
    // item 0 of 5 gives (0 + 5 - 1) % 5 = 4.
    return (*highlighted + count - 1) % count;
}

}  // namespace

Result<std::string> prompt_text(KeySource& keys, Screen& screen, const std::string& prompt,
                                PromptTheme theme, const InputValidator& validate, EscKey esc,
                                EmptyAnswer empty) {
    return read_line(keys, screen, prompt, theme, validate, false, esc, empty);
}

Result<std::string> prompt_hidden(KeySource& keys, Screen& screen, const std::string& prompt,
                                  EscKey esc) {
    // No validator and the default EmptyAnswer::Refused: a hidden prompt takes any answer except
    // an empty one.
    return read_line(keys, screen, prompt, PromptTheme::Plain, {}, true, esc);
}

Result<bool> prompt_yes_no(KeySource& keys, Screen& screen, const std::string& prompt,
                           bool default_yes) {
    LiveArea area(screen);
    const std::string shown_prompt = printable(prompt);
    if (Status drawn = area.draw({shown_prompt + (default_yes ? " [Y/n] " : " [y/N] ")});
        !drawn.ok()) {
        return error(terminal_error(drawn.error()));
    }
    std::optional<bool> answer;
    // Tells a typed letter from an Enter that took the default; only after a letter is a second
    // key likely to follow.
    bool by_letter = false;
    // Keys other than Enter, y and n leave `answer` empty, so the loop waits again without
    // redrawing.
    while (!answer) {
        auto key = next_key(keys, area);
        KIVO_TRY(key);
        if (key->kind == KeyKind::Enter) {
            answer = default_yes;
        } else if (key->kind == KeyKind::Character) {
            if (key->text == "y" || key->text == "Y") {
                answer = true;
            } else if (key->text == "n" || key->text == "N") {
                answer = false;
            }
            by_letter = answer.has_value();
        }
    }
    // The answer is drawn before the wait below, so the user sees it at once even though the call
    // may return up to 400 ms later.
    if (Status done = area.finish({shown_prompt + (*answer ? " yes" : " no")}); !done.ok()) {
        return error(terminal_error(done.error()));
    }
    if (by_letter) {
        // The answer stands whatever this finds: a terminal that failed
        // meanwhile fails the next prompt.
        Result<bool> skipped = keys.skip_enter(k_confirming_enter);
        (void)skipped;
    }
    return *answer;
}

Result<size_t> prompt_select(KeySource& keys, Screen& screen, const std::string& prompt,
                             const std::vector<std::string>& items,
                             std::optional<size_t> highlighted, EarlyKeys early) {
    if (items.empty()) {
        return error(terminal_error("no items to choose from"));
    }
    // Has to happen before the first key is read; otherwise an Enter typed earlier could choose
    // the highlighted item.
    if (early == EarlyKeys::Dropped) {
        if (Status dropped = keys.drop_typed_keys(); !dropped.ok()) {
            return error(terminal_error(dropped.error()));
        }
    }
    // An index past the end falls back to the first item, so `highlighted`, when set, can be used
    // to index `items` from here on.
    if (highlighted && *highlighted >= items.size()) {
        highlighted = 0;
    }
    LiveArea area(screen);
    // Declared after `area`, so it is destroyed first and the cursor is back before the drawing
    // object goes.
    HiddenCursor hidden_cursor(screen);
    const std::string shown_prompt = printable(prompt);
    const std::string question = coloured_question(shown_prompt);
    const std::string hint = select_hint(items.size());
    const bool one_key_per_item = items.size() <= k_most_items_picked_by_one_key;
    size_t typed_number = 0;
    size_t top = 0;
    while (true) {
        size_t page = page_size(screen, question, items.size());
        // `top` carries over between redraws, so the page stays put while the highlight moves
        // inside it.
        top = scroll_to(top, highlighted, page, items.size());
        std::vector<std::string> lines{question};
        for (size_t i = top; i < top + page; ++i) {
            // `highlighted == i` is false for every item while nothing is highlighted. The nullopt
            // leaves out the tick box.
            lines.push_back(item_line(screen, items[i], highlighted == i, std::nullopt));
        }
        lines.push_back(hint_line(screen, hint));
        if (Status drawn = area.draw(lines); !drawn.ok()) {
            return error(terminal_error(drawn.error()));
        }
        auto key = next_key(keys, area);
        KIVO_TRY(key);
        std::optional<size_t> chosen;
        const std::optional<size_t> digit = digit_of(*key);
        if (!digit) {
            // Any other key ends the number being typed: in a list of 12, typing 1, Down, 2
            // highlights item 2 and not item 12.
            typed_number = 0;
        }
        if (digit && one_key_per_item) {
            // 0 stands for the tenth item. The check below ignores digits without an item, such as
            // 0 or 5 in a list of 4.
            const size_t number = *digit == 0 ? 10 : *digit;
            if (number <= items.size()) {
                chosen = number - 1;
            }
        } else if (digit) {
            // A number that names no item leaves the highlight where it was.
            if (std::optional<size_t> item = typed_item(typed_number, *digit, items.size())) {
                highlighted = *item;
            }
        } else if (key->kind == KeyKind::Up || key->kind == KeyKind::Down) {
            highlighted = step(highlighted, key->kind == KeyKind::Down, items.size());
        } else if (key->kind == KeyKind::Enter || key->kind == KeyKind::Space) {
            chosen = highlighted;  // none while nothing is highlighted
        }
        if (chosen) {
            if (Status done =
                    area.finish({coloured_answer(shown_prompt, printable(items[*chosen]))});
                !done.ok()) {
                return error(terminal_error(done.error()));
            }
            return *chosen;
        }
    }
}

// An empty list is not refused here: the question and hint are drawn, moving and ticking do
// nothing, and Enter returns an empty vector.
Result<std::vector<size_t>> prompt_multi_select(KeySource& keys, Screen& screen,
                                                const std::string& prompt,
                                                const std::vector<std::string>& items) {
    LiveArea area(screen);
    HiddenCursor hidden_cursor(screen);
    const std::string shown_prompt = printable(prompt);
    const std::string question = coloured_question(shown_prompt);
    std::vector<char> marked(items.size(), 0);
    // Stays empty only when there are no items. That makes *highlighted valid in the Up and Down
    // case, which checks the items instead.
    std::optional<size_t> highlighted;
    if (!items.empty()) {
        highlighted = 0;
    }
    size_t top = 0;
    while (true) {
        size_t page = page_size(screen, question, items.size());
        top = items.empty() ? 0 : scroll_to(top, highlighted, page, items.size());
        std::vector<std::string> lines{question};
        for (size_t i = top; i < top + page; ++i) {
            lines.push_back(item_line(screen, items[i], highlighted == i, marked[i] != 0));
        }
        lines.push_back(hint_line(screen, k_multi_select_hint));
        if (Status drawn = area.draw(lines); !drawn.ok()) {
            return error(terminal_error(drawn.error()));
        }
        auto key = next_key(keys, area);
        KIVO_TRY(key);
        switch (key->kind) {
            case KeyKind::Up:
            case KeyKind::Down:
                if (!items.empty()) {
                    highlighted = step(*highlighted, key->kind == KeyKind::Down, items.size());
                }
                break;
            case KeyKind::Space:
                if (highlighted) {
                    marked[*highlighted] = marked[*highlighted] != 0 ? 0 : 1;
                }
                break;
            case KeyKind::Character:
                if (key->text == "a" || key->text == "A") {
                    // With some items ticked, the first press ticks the rest and a second one
                    // clears them all.
                    const bool all_marked = std::all_of(marked.begin(), marked.end(),
                                                        [](char mark) { return mark != 0; });
                    std::fill(marked.begin(), marked.end(), all_marked ? 0 : 1);
                }
                break;
            case KeyKind::Enter: {
                std::vector<size_t> chosen;
                std::string names;
                // Walking the list, not the order of ticking, gives ascending indexes and names in
                // the same order.
                for (size_t i = 0; i < items.size(); ++i) {
                    if (marked[i] != 0) {
                        chosen.push_back(i);
                        names += (names.empty() ? "" : ", ") + printable(items[i]);
                    }
                }
                if (Status done = area.finish({coloured_answer(shown_prompt, names)}); !done.ok()) {
                    return error(terminal_error(done.error()));
                }
                return chosen;
            }
            default:
                break;
        }
    }
}

Result<std::string> prompt_text(const std::string& prompt, PromptTheme theme,
                                const InputValidator& validate, EscKey esc, EmptyAnswer empty) {
    // The one console object serves as both KeySource and Screen, which picks the overload that
    // does the work. Its result is returned once that prompt has finished with the console.
    return on_terminal([&](TerminalConsole& console) {
        return prompt_text(console, console, prompt, theme, validate, esc, empty);
    });
}

Result<std::string> prompt_hidden(const std::string& prompt, EscKey esc) {
    return on_terminal(
        [&](TerminalConsole& console) { return prompt_hidden(console, console, prompt, esc); });
}

Result<bool> prompt_yes_no(const std::string& prompt, bool default_yes) {
    // The wait for a confirming Enter takes place inside the call, while the console is still open
    // to read and drop it.
    return on_terminal([&](TerminalConsole& console) {
        return prompt_yes_no(console, console, prompt, default_yes);
    });
}

Result<size_t> prompt_select(const std::string& prompt, const std::vector<std::string>& items,
                             std::optional<size_t> highlighted, EarlyKeys early) {
    // An empty list is refused before the terminal is looked at.
    if (items.empty()) {
        return error(terminal_error("no items to choose from"));
    }
    return on_terminal([&](TerminalConsole& console) {
        return prompt_select(console, console, prompt, items, highlighted, early);
    });
}

Result<std::vector<size_t>> prompt_multi_select(const std::string& prompt,
                                                const std::vector<std::string>& items) {
    return on_terminal([&](TerminalConsole& console) {
        return prompt_multi_select(console, console, prompt, items);
    });
}

}  // namespace kivo
