/*
 * Writes failure lines to standard error, each after flushing std::cout and C stdio.
 */
#include "main/failure_line.h"

#include <cstdio>
#include <iostream>

#include "main/exit_status.h"
#include "terminal/prompt.h"

namespace kivo {

void flush_output() {
    std::cout.flush();
    std::fflush(stdout);
}

void print_error_line(std::string_view line) {
    flush_output();
    std::cerr << line << '\n';
}

int fail(std::string_view prefix, std::string_view error_text, ErrorKind kind) {
    // Tested before the flush and the print, so an interrupted prompt leaves no line.
    if (prompt_interrupted(kind)) {
        return k_exit_interrupted;
    }
    flush_output();
    std::cerr << prefix << error_text << '\n';
    return k_exit_failure;
}

}  // namespace kivo
