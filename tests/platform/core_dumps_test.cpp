// A process that may come to hold a password is neither dumpable (no core
// file, no other process of the user reading its memory) nor allowed a core
// file, the hard limit included.
#include "platform/core_dumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo {
namespace {

// In a child of its own, so that this test program stays as it was.
TEST(CoreDumps, AProcessThatForbidsThemIsNotDumpableAndHasNoCoreLimit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        forbid_core_dumps();
        rlimit limit{};
        const bool forbidden = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 &&
                               ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 &&
                               limit.rlim_max == 0;
        ::_exit(forbidden ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kivo
