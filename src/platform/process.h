// Starting a program and collecting what it prints. Arguments reach the program
// verbatim (no shell sees them); both outputs are captured in full. Safe to
// call from several threads at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kivo {

// Changes to the inherited environment, by variable name: a value sets the
// variable, none removes it. Names are UTF-8; on Windows they match the
// inherited ones without regard to case, as Windows compares them.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

// The variable a password may come from. No program Kivo starts inherits it
// (a repository's git hooks run with git's environment): only a caller that
// names it in ProcessOptions::environment passes it on.
inline constexpr const char* k_password_variable = "KIVO_PASSWORD";

// Shared by both platform sides: `changes` with every inherited secret
// removed unless the caller set it itself.
EnvironmentChanges without_inherited_secrets(const EnvironmentChanges& changes);

struct ProcessOptions {
    std::filesystem::path working_folder;  // empty: this process's own
    EnvironmentChanges environment;
    std::string input;  // written to standard input, which is then closed
    // A program still running this long after its start is killed together
    // with every program it started (its process group on POSIX systems, a job
    // on Windows), and the call returns what it printed so far. Such a program
    // starts without a controlling terminal (POSIX) and in its own job.
    std::optional<std::chrono::milliseconds> deadline;
    // Handed each piece of standard error as it arrives (also kept in `err`),
    // for a display of the program's progress; on Windows from a thread of the
    // call's own.
    std::function<void(std::string_view)> on_error_output;
};

struct ProcessOutput {
    // The exit status; on POSIX 128 + signal number for a killed program; -1
    // when the deadline killed it.
    int exit_code = 0;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes
    bool timed_out = false;
};

// Runs `program` (looked up on the executable search path; on Windows only
// .exe and .com files) with `args` and waits for it to end. The program
// inherits this process's environment with the changes applied, less
// k_password_variable.
// Error: the OS error text when the program cannot be started.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options);

// The same with the inherited environment, empty standard input and no
// deadline, in `working_folder`.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& working_folder);

}  // namespace kivo
