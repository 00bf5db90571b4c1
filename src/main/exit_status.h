// The exit statuses of the program; only main returns them.
#pragma once

namespace kivo {

inline constexpr int k_exit_success = 0;
inline constexpr int k_exit_failure = 1;  // a failure line was printed
inline constexpr int k_exit_usage = 2;    // the parser refused the command line
// run: a repository failed, or files or folders could not be read; the rest was archived;
// verify: every copy there, but some contents not read (no password)
inline constexpr int k_exit_some_repositories_failed = 3;
// a prompt was interrupted with Ctrl-C
inline constexpr int k_exit_interrupted = 130;

}  // namespace kivo
