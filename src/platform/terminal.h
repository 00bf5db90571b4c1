// Raw access to the console for the prompts: key-by-key input without echo and
// output with ANSI sequences on standard error. While raw mode is on, the
// console is put back as it was whatever way the program leaves: the guard's
// destructor, exit() (atexit), and SIGINT/SIGTERM/SIGHUP/SIGQUIT (restore, then
// the signal's default action) or the console's close events on Windows.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

// True when standard input is an interactive terminal (a console on Windows).
bool stdin_is_terminal();

// True when standard error is an interactive terminal (a console on Windows).
bool stderr_is_terminal();

enum class KeyKind { Up, Down, Enter, Space, Esc, Backspace, Character, CtrlC, Other };

// One decoded key press; `text` holds the UTF-8 character of a Character key.
struct KeyPress {
    KeyKind kind = KeyKind::Other;
    std::string text;
};

// Raw mode for its lifetime: no echo, no line editing, no signals from keys
// (Ctrl-C arrives as a key). Standard input is read, standard error written.
class RawTerminal {
  public:
    // Switches standard input to raw mode (output to ANSI processing on Windows).
    // Error: the OS error text. Fails too when standard input or standard error
    // is not a terminal; check with stdin_is_terminal/stderr_is_terminal first
    // for a clearer message.
    static Result<RawTerminal> open();

    RawTerminal(RawTerminal&& other) noexcept;
    RawTerminal& operator=(RawTerminal&&) = delete;
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    // Restores the console as found by open().
    ~RawTerminal();

    // Blocks for the next key. Error: "input closed" at the end of input, else
    // the OS error text.
    Result<KeyPress> read_key();

    // Waits at most `timeout_ms` for the next key. When it is Enter it is read
    // and dropped (true); any other key stays for read_key (false). Error: as
    // read_key's.
    Result<bool> skip_enter(int timeout_ms);

    // Drops every key typed but not read yet.
    Status drop_typed_keys();

    // Writes all the UTF-8 text to standard error. Error: the OS error text.
    Status write(std::string_view text);

    // Hides or shows the cursor; a hidden cursor is shown again on restore.
    Status set_cursor_visible(bool visible);

  private:
    RawTerminal() = default;
    bool m_active = true;
};

// The width of the terminal on standard error in columns (80 when unknown).
int terminal_columns();

// The height of the terminal on standard error in rows (24 when unknown).
int terminal_rows();

}  // namespace kivo
