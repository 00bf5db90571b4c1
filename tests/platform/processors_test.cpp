#include <gtest/gtest.h>

#ifndef _WIN32
#include <sched.h>
#endif

#include "platform/processors.h"

namespace kivo {
namespace {

TEST(UsableProcessors, AtLeastOne) {
    EXPECT_GE(usable_processors(), 1u);
}

#ifndef _WIN32
// Linux keeps an affinity per thread and sched_getaffinity(0) reads the
// calling thread's: narrowed to one processor, one is usable; widened back,
// every allowed processor counts again.
TEST(UsableProcessors, FollowsTheAffinityNotTheMachine) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(usable_processors(), static_cast<size_t>(CPU_COUNT(&allowed)));

    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const size_t narrowed = usable_processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(usable_processors(), static_cast<size_t>(CPU_COUNT(&allowed)));
}
#endif

}  // namespace
}  // namespace kivo
