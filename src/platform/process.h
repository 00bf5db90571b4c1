// Starting a program and collecting what it prints. Arguments reach the program
// verbatim (no shell sees them); standard input is empty; both outputs are
// captured in full. Safe to call from several threads at once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kivo {

struct ProcessOutput {
    int exit_code = 0;  // the exit status; on POSIX 128 + signal number for a killed program
    std::string out;    // standard output, raw bytes
    std::string err;    // standard error, raw bytes
};

// Runs `program` (looked up on the executable search path) with `args` in
// `working_folder`, with the inherited environment, and waits for it to end.
// Error: the OS error text when the program cannot be started.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_folder);

}  // namespace kivo
