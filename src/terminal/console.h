// The seam between the prompts and the terminal: where key presses come from
// and where the drawing goes. The real console wraps the platform's raw mode;
// tests hand a prompt a table of key presses and read back what it drew.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/result.h"
#include "platform/terminal.h"

namespace kivo {

class KeySource {
  public:
    virtual ~KeySource() = default;

    // Blocks for the next key press. Error: the cause ("input closed" at the
    // end of input, else the OS error text).
    virtual Result<KeyPress> next_key() = 0;

    // Waits at most `within` for the next key press: an Enter is read and
    // dropped (true), any other key stays for next_key (false).
    virtual Result<bool> skip_enter(std::chrono::milliseconds within) = 0;

    // Drops the key presses typed but not read yet.
    virtual Status drop_typed_keys() = 0;
};

class Screen {
  public:
    virtual ~Screen() = default;

    // Writes all the UTF-8 text, ANSI sequences included. Error: the OS error text.
    virtual Status write(std::string_view text) = 0;

    // Hides or shows the cursor.
    virtual Status set_cursor_visible(bool visible) = 0;

    // The size in character cells, read anew each time: a window may be resized.
    virtual size_t columns() const = 0;
    virtual size_t rows() const = 0;
};

// Standard input in raw mode and standard error, for its lifetime.
class TerminalConsole final : public KeySource, public Screen {
  public:
    // Error: "Terminal error: {cause}" when standard input or standard error is
    // not an interactive terminal or raw mode cannot be had. Flushes standard
    // output first, so that lines printed before a prompt come first on screen.
    static Result<TerminalConsole> open();

    Result<KeyPress> next_key() override;
    Result<bool> skip_enter(std::chrono::milliseconds within) override;
    Status drop_typed_keys() override;
    Status write(std::string_view text) override;
    Status set_cursor_visible(bool visible) override;
    size_t columns() const override;
    size_t rows() const override;

  private:
    explicit TerminalConsole(RawTerminal terminal) : m_terminal(std::move(terminal)) {}

    RawTerminal m_terminal;
};

}  // namespace kivo
