/*
 * Starts real programs through run_process and compares the captured output, exit status or error
 * text with exact values. The tests of successful runs mostly go through run_ok, which reports a
 * failed start as a test failure, while the failed-start and thread tests call run_process
 * themselves. The commands are POSIX tools such as sh, printf, head and tr, so these must be on
 * the search path.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

ProcessOutput run_ok(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& folder = fs::temp_directory_path()) {
    Result<ProcessOutput> run = run_process(program, args, folder);
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns one. After a failure the caller goes on with an empty ProcessOutput.
    EXPECT_TRUE(run.ok()) << program << ": " << (run.ok() ? "" : run.error());
    return run.ok() ? run.value() : ProcessOutput{};
}

TEST(Process, CapturesBothOutputsAndTheExitCode) {
    struct Case {
        std::string script;
        std::string out;
        std::string err;
        int exit_code;
    };
    // The shell's printf turns \0 into a real NUL byte, so the expected string is built with
    // length 3; from a plain literal it would end after "a". In the last case the shell kills
    // itself with SIGTERM, number 15, which must be reported as 128 + 15 = 143.
    const Case cases[] = {
        {"printf 'to out'; printf 'to err' >&2", "to out", "to err", 0},
        {"printf 'a\\0b'; exit 3", std::string("a\0b", 3), "", 3},
        {"exit 255", "", "", 255},
        {"kill -TERM $$", "", "", 128 + 15},
    };
    for (const Case& c : cases) {
        ProcessOutput output = run_ok("sh", {"-c", c.script});
        EXPECT_EQ(output.out, c.out) << c.script;
        EXPECT_EQ(output.err, c.err) << c.script;
        EXPECT_EQ(output.exit_code, c.exit_code) << c.script;
    }
}

TEST(Process, LargeOutputOnBothStreamsDoesNotBlock) {
    // Error output first: a reader that waits for the end of standard output
    // before reading the error pipe would wait for ever.
    ProcessOutput output = run_ok("sh", {"-c",
                                         "head -c 1048576 /dev/zero | tr '\\0' e >&2;"
                                         "head -c 1048576 /dev/zero | tr '\\0' o;"
                                         "head -c 1000 /dev/zero | tr '\\0' E >&2"});
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, std::string(1048576, 'o'));
    // The 1000 capital letters are written after standard output's megabyte, so they are missing
    // if the error pipe is given up too early.
    EXPECT_EQ(output.err, std::string(1048576, 'e') + std::string(1000, 'E'));
}

TEST(Process, ArgumentsArePassedVerbatim) {
    const std::vector<std::string> args = {"plain",
                                           "with space",
                                           "\"double\"",
                                           "'single'",
                                           "$HOME",
                                           "a;b",
                                           "*",
                                           "",
                                           "back\\slash\\",
                                           "tab\there",
                                           "`id`",
                                           "a|b>c",
                                           "\xC3\xA9t\xC3\xA9"};
    // printf repeats its format until the arguments run out, so each argument gets a line of its
    // own: "a;b" prints as "a;b|". The bar makes the empty argument visible, as a line holding
    // only "|".
    std::vector<std::string> printf_args = {"%s|\\n"};
    printf_args.insert(printf_args.end(), args.begin(), args.end());
    ProcessOutput output = run_ok("printf", printf_args);
    std::string expected;
    for (const std::string& arg : args) {
        expected += arg + "|\n";
    }
    EXPECT_EQ(output.out, expected);
}

TEST(Process, RunsInTheWorkingFolderWithEmptyInputAndInheritedEnvironment) {
    test::TempDir dir;
    test::write_text(dir / "here.txt", "content");
    ::setenv("KIVO_PROCESS_TEST", "inherited value", 1);
    // The second cat has no operand and reads standard input: it ends at once and adds nothing
    // only if that input is empty.
    ProcessOutput output = run_ok(
        "sh", {"-c", "pwd; cat here.txt; cat; printf '%s' \"$KIVO_PROCESS_TEST\""}, dir.path());
    ::unsetenv("KIVO_PROCESS_TEST");
    EXPECT_EQ(output.out, dir.path().string() + "\ncontentinherited value");
    EXPECT_EQ(output.exit_code, 0);
}

TEST(Process, AProgramThatCannotStartIsAnError) {
    test::TempDir dir;
    test::write_text(dir / "file", "");
    struct Case {
        std::string program;
        fs::path folder;
        std::string error;
    };
    // Each case breaks one thing only: the program is missing, the folder is missing, or the
    // folder is a regular file. The first two give the same text, so the message does not tell
    // which was not found.
    const Case cases[] = {
        {"kivo-no-such-program", dir.path(), "No such file or directory (os error 2)"},
        {"sh", dir / "missing", "No such file or directory (os error 2)"},
        {"sh", dir / "file", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        Result<ProcessOutput> run = run_process(c.program, {"-c", "true"}, c.folder);
        ASSERT_FALSE(run.ok()) << c.program << " in " << c.folder;
        EXPECT_EQ(run.error(), c.error);
    }
}

TEST(Process, SeveralThreadsRunProgramsAtOnce) {
    std::vector<std::string> outputs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Each thread appends only to its own string, and the vector is not resized while they
        // run, so no lock is needed. The index is captured by value because the loop goes on
        // changing it.
        threads.emplace_back([&outputs, i] {
            for (int round = 0; round < 5; ++round) {
                Result<ProcessOutput> run =
                    run_process("printf", {"%s", std::to_string(i)}, fs::temp_directory_path());
                if (run.ok()) {
                    outputs[i] += run->out;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        std::string digit = std::to_string(i);
        // A failed run adds nothing, so it shows up as a short string: thread 3 with one failure
        // gives "3333" instead of "33333".
        EXPECT_EQ(outputs[i], digit + digit + digit + digit + digit);
    }
}

}  // namespace
}  // namespace kivo
