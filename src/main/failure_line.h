// The lines that say something failed, after what standard output holds, and
// the exit status a top-level failure gives.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

// Sends what is buffered for standard output to the screen (the C++ stream and
// C stdio), so that it comes before what is drawn or written next on standard
// error.
void flush_output();

// One line on standard error, after what standard output holds.
void print_error_line(std::string_view line);

// Prints a top-level failure line, `prefix` then `error_text`, and yields
// k_exit_failure. A failure that can come from a prompt passes its kind:
// Ctrl-C there ends the command with k_exit_interrupted, without a word.
int fail(std::string_view prefix, std::string_view error_text, ErrorKind kind = ErrorKind::other);

}  // namespace kivo
