#include "archive/background_flush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kivo {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundFlush, FlushesNowAndThenAndNeverAfterStop) {
    std::atomic<int> flushes{0};
    BackgroundFlush flushing([&] { ++flushes; }, 1ms);
    for (int waited = 0; waited < 10000 && flushes < 2; ++waited) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(flushes, 2);
    flushing.stop();
    const int at_stop = flushes;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(flushes, at_stop);
    flushing.stop();  // again, as the destructor does: nothing happens
}

TEST(BackgroundFlush, StoppingDoesNotWaitForTheNextFlush) {
    // A run that ends before the first interval neither waits for it nor
    // flushes: were stop to wait, this test would hang for an hour.
    std::atomic<int> flushes{0};
    BackgroundFlush flushing([&] { ++flushes; }, std::chrono::hours(1));
    flushing.stop();
    EXPECT_EQ(flushes, 0);
}

}  // namespace
}  // namespace kivo
