// Runs a program for a test: arguments without a shell, extra environment
// variables, optional standard input, both outputs captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

struct ProgramResult {
    int exit_code = -1;  // the exit status, 128 + signal number, or -1 (too slow, or no start)
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // Set (or, with a none value, removed) on top of the inherited environment.
    std::map<std::string, std::optional<std::string>> env;
    std::optional<std::filesystem::path> cwd;
    std::string input;  // written to standard input, which is then closed
    // A program still running then is killed (with everything it started) and
    // the test fails: a hang costs this long, not the whole test timeout.
    std::chrono::milliseconds deadline = std::chrono::seconds(120);
};

// A program that cannot be started fails the test, as one killed at its
// deadline does; both give exit code -1.
ProgramResult run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// Runs the kivo binary under test with HOME (and on Windows USERPROFILE) set
// to `home`.
ProgramResult run_kivo(const std::filesystem::path& home, const std::vector<std::string>& args,
                       ProgramOptions options = {});

// The path of the kivo binary under test.
std::string kivo_binary();

// The path of the helper program built from tests/tools/NAME.cpp.
std::string tool_binary(const std::string& name);

}  // namespace kivo::test
