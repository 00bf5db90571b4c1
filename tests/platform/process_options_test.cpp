// Starting a program with environment changes, standard input and a deadline,
// through a helper program built for the platform under test.
#include <gtest/gtest.h>

#include "platform/archive_lock.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;

// The first argument picks what this helper does: "exit", "env", "copy", "args" or
// "hold-in-child".
const std::string k_probe = test::tool_binary("process_probe");

// A failed start is recorded as a non-fatal failure and gives back a default ProcessOutput, so the
// calling test runs on and its comparisons then work on that empty value. The error is read only
// from a result that failed.
ProcessOutput run_probe(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
    Result<ProcessOutput> run = run_process(k_probe, args, options);
    EXPECT_TRUE(run.ok()) << (run.ok() ? "" : run.error());
    return run.ok() ? run.value() : ProcessOutput{};
}

TEST(ProcessOptions, BothOutputsAndTheExitCodeComeBack) {
    // 255 is the largest exit status POSIX passes on. Read as a signed byte it would turn into -1,
    // the code the deadline test expects for a killed program.
    for (int code : {0, 3, 255}) {
        ProcessOutput output = run_probe({"exit", std::to_string(code)});
        EXPECT_EQ(output.exit_code, code);
        EXPECT_EQ(output.out, "out");
        EXPECT_EQ(output.err, "err");
        EXPECT_FALSE(output.timed_out);
    }
}

TEST(ProcessOptions, EnvironmentChangesApplyOnTopOfTheInheritedOne) {
    // The guards must outlive the run: they set the variables in the test's own environment, which
    // is the one the program inherits.
    test::EnvGuard kept("KIVO_PROBE_KEPT", "kept");
    test::EnvGuard replaced("KIVO_PROBE_REPLACED", "old");
    test::EnvGuard removed("KIVO_PROBE_REMOVED", "there");
    ProcessOptions options;
    // A value sets or replaces a variable and nullopt removes it. Removing one that was never set
    // is no error, and a variable the list does not name keeps its inherited value.
    options.environment = {{"KIVO_PROBE_NEW", "Ünï-日本 = x"},
                           {"KIVO_PROBE_REPLACED", "new"},
                           {"KIVO_PROBE_REMOVED", std::nullopt},
                           {"KIVO_PROBE_NEVER_SET", std::nullopt}};
    ProcessOutput output =
        run_probe({"env", "KIVO_PROBE_KEPT", "KIVO_PROBE_NEW", "KIVO_PROBE_REPLACED",
                   "KIVO_PROBE_REMOVED", "KIVO_PROBE_NEVER_SET"},
                  options);
    EXPECT_EQ(output.out,
              "KIVO_PROBE_KEPT=kept\n"
              "KIVO_PROBE_NEW=Ünï-日本 = x\n"
              "KIVO_PROBE_REPLACED=new\n"
              "KIVO_PROBE_REMOVED unset\n"
              "KIVO_PROBE_NEVER_SET unset\n");
    EXPECT_EQ(output.exit_code, 0);
}

// A repository's git hooks run with git's environment: an inherited password
// never reaches a program, only one the caller names itself.
TEST(ProcessOptions, AnInheritedPasswordVariableNeverReachesTheProgram) {
    test::EnvGuard password(k_password_variable, "inherited secret");
    EXPECT_EQ(run_probe({"env", k_password_variable}).out, "KIVO_PASSWORD unset\n");
    // Changes that do not name the password must not bring it back either.
    ProcessOptions options;
    options.environment = {{"KIVO_PROBE_NEW", "x"}};
    EXPECT_EQ(run_probe({"env", k_password_variable, "KIVO_PROBE_NEW"}, options).out,
              "KIVO_PASSWORD unset\nKIVO_PROBE_NEW=x\n");
    options.environment = {{k_password_variable, "given"}};
    EXPECT_EQ(run_probe({"env", k_password_variable}, options).out, "KIVO_PASSWORD=given\n");
}

TEST(ProcessOptions, OnWindowsAChangeReplacesAVariableWhateverTheCaseOfItsName) {
#ifndef _WIN32
    // The skip leaves the test at once, so what follows is compiled everywhere but runs only on
    // Windows.
    GTEST_SKIP() << "variable names are case-sensitive here";
#endif
    test::EnvGuard upper("KIVO_PROBE_CASE", "old");
    test::EnvGuard gone("KIVO_PROBE_GONE", "there");
    ProcessOptions options;
    options.environment = {{"kivo_probe_case", "new"}, {"Kivo_Probe_Gone", std::nullopt}};
    ProcessOutput output = run_probe({"env", "KIVO_PROBE_CASE", "KIVO_PROBE_GONE"}, options);
    EXPECT_EQ(output.out, "KIVO_PROBE_CASE=new\nKIVO_PROBE_GONE unset\n");
}

TEST(ProcessOptions, StandardInputIsDeliveredThenClosed) {
    // More than any pipe holds, while the program writes it all back: input
    // and output must flow at the same time.
    std::string big;
    while (big.size() < 3 * 1024 * 1024) {
        big += "line " + std::to_string(big.size()) + " Ünï-日本\n";
    }
    for (const std::string& input : {std::string("one line ü\n"), big}) {
        ProcessOptions options;
        options.input = input;
        ProcessOutput output = run_probe({"copy"}, options);
        EXPECT_EQ(output.exit_code, 0);
        // Compared with == inside EXPECT_TRUE so that a mismatch prints two sizes and not
        // megabytes of text.
        EXPECT_TRUE(output.out == input) << output.out.size() << " of " << input.size() << " bytes";
    }
    // With no input set the program must still meet the end of its input, or the copy would wait
    // for more.
    ProcessOutput nothing = run_probe({"copy"});
    EXPECT_EQ(nothing.out, "");
}

TEST(ProcessOptions, ArgumentsArriveVerbatim) {
    // Each argument strains quoting in its own way. One ending in a backslash would, on Windows,
    // escape a closing quote put right after it, and an empty one vanishes unless it is quoted.
    const std::vector<std::string> args = {"plain",    "with space",    "\"double\"", "'single'",
                                           "",         "back\\slash\\", "a\\\"b",     "tab\there",
                                           "Ünï-日本", "%PATH%",        "a|b>c",      "😀 \\\\"};
    std::vector<std::string> probe_args = {"args"};
    probe_args.insert(probe_args.end(), args.begin(), args.end());
    ProcessOutput output = run_probe(probe_args);
    std::string expected;
    for (const std::string& arg : args) {
        // The bar marks where an argument ends, so the empty one still shows as "|" and a lost
        // trailing space would be seen.
        expected += arg + "|\n";
    }
    EXPECT_EQ(output.out, expected);
}

TEST(ProcessOptions, TheDeadlineKillsTheProgramAndWhatItStarted) {
    test::TempDir dir;
    ProcessOptions options;
    // Long enough for two programs to start, even under Wine.
    options.deadline = 5s;
    ProcessOutput output = run_probe({"hold-in-child", dir.path().string()}, options);
    // A killed program has no exit code of its own and reports -1, but what it wrote before the
    // deadline is kept.
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.exit_code, -1);
    EXPECT_EQ(output.out, "started\n");
    // The grandchild held the lock; it is gone with it.
    Result<ArchiveLock> lock = ArchiveLock::acquire(dir.path());
    EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.error());
}

}  // namespace
}  // namespace kivo
