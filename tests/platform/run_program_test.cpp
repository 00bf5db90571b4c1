// The test helper that starts programs: a program that never ends must cost
// its deadline and a clear failure, not the whole test's timeout.
#include "support/run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, AHangIsKilledAtTheDeadlineAndFailsTheTest) {
    ProgramResult result;
    ProgramOptions options;
    options.deadline = 200ms;
    // The shell's child holds the pipes too: the whole group must go.
    EXPECT_NONFATAL_FAILURE(
        result = run_program({"sh", "-c", "echo started; sleep 600 & wait"}, options),
        "'sh' did not end within 200 ms and was killed; its output so far:\nstarted\n");
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.out, "started\n");
}

TEST(RunProgram, AProgramThatEndsInTimeReportsItsStatus) {
    ProgramResult result = run_program({"sh", "-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.out, "out");
    EXPECT_EQ(result.err, "err");
}

}  // namespace
}  // namespace kivo::test
