/*
 * Opens a console only when standard input and standard error are both terminals, then passes key,
 * output and cursor calls on to the RawTerminal it holds. The size queries do not use that object.
 */
#include "terminal/console.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

namespace kivo {

namespace {

std::string terminal_error(const std::string& cause) {
    return "Terminal error: " + cause;
}

}  // namespace

Result<TerminalConsole> TerminalConsole::open() {
    if (!stdin_is_terminal()) {
        return error(terminal_error("standard input is not an interactive terminal"));
    }
    if (!stderr_is_terminal()) {
        return error(terminal_error("standard error is not an interactive terminal"));
    }
    // Text still buffered by C++ streams or C stdio goes out before the terminal is opened, so it
    // cannot surface later among the console's output.
    std::cout.flush();
    std::fflush(stdout);
    auto terminal = RawTerminal::open();
    if (!terminal.ok()) {
        return error(terminal_error(terminal.error()));
    }
    return TerminalConsole(std::move(terminal).value());
}

Result<KeyPress> TerminalConsole::next_key() {
    return m_terminal.read_key();
}

Result<bool> TerminalConsole::skip_enter(std::chrono::milliseconds within) {
    return m_terminal.skip_enter(static_cast<int>(within.count()));
}

Status TerminalConsole::drop_typed_keys() {
    return m_terminal.drop_typed_keys();
}

Status TerminalConsole::write(std::string_view text) {
    return m_terminal.write(text);
}

Status TerminalConsole::set_cursor_visible(bool visible) {
    return m_terminal.set_cursor_visible(visible);
}

size_t TerminalConsole::columns() const {
    // Raised to 1 before the cast: a negative int would become a huge size_t, and callers never
    // see zero columns.
    return static_cast<size_t>(std::max(terminal_columns(), 1));
}

size_t TerminalConsole::rows() const {
    return static_cast<size_t>(std::max(terminal_rows(), 1));
}

}  // namespace kivo
