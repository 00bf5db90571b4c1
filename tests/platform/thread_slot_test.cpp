/*
 * Checks that a ThreadSlot keeps a separate pointer for each thread and runs its destroy function
 * when a thread ends.
 */
#include "platform/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kivo {
namespace {

std::atomic<int> g_destroyed{0};

void count_and_delete(void* value) {
    delete static_cast<int*>(value);
    ++g_destroyed;
}

TEST(ThreadSlot, EachThreadHasItsOwnValueDestroyedWhenTheThreadEnds) {
    static ThreadSlot slot(&count_and_delete);
    int main_value = 7;
    // This points at a local variable, which count_and_delete must not receive, hence the reset to
    // null at the end.
    slot.set(&main_value);
    g_destroyed = 0;
    for (int round = 0; round < 3; ++round) {
        std::thread worker([] {
            EXPECT_EQ(slot.get(), nullptr);  // not the other thread's
            slot.set(new int(42));
            EXPECT_EQ(*static_cast<int*>(slot.get()), 42);
        });
        // The count is read only after the join.
        worker.join();
        EXPECT_EQ(g_destroyed, round + 1);
    }
    EXPECT_EQ(slot.get(), &main_value);
    slot.set(nullptr);  // nothing of the main thread's is destroyed
}

}  // namespace
}  // namespace kivo
