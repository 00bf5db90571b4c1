// Sizes, counts and durations as the reports print them.
#include "terminal/human_units.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(HumanUnits, Bytes) {
    // The pairs sit at unit edges: 1048524 / 1024 is 1023.949, the last byte count that still
    // rounds down to 1023.9 KiB. UINT64_MAX is just under 2^64, which is 16 times 2^60.
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1048524, "1023.9 KiB"},
        {1048575, "1.0 MiB"},  // would round to "1024.0 KiB"
        {40'000'000, "38.1 MiB"},
        {2'566'914'341, "2.4 GiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(human_bytes(bytes), expected) << bytes;
    }
}

TEST(HumanUnits, CountsAndDurations) {
    EXPECT_EQ(human_count(0), "0");
    EXPECT_EQ(human_count(999), "999");
    EXPECT_EQ(human_count(4980), "4,980");
    EXPECT_EQ(human_count(1234567), "1,234,567");
    using std::chrono::milliseconds;
    EXPECT_EQ(human_duration(milliseconds(1900)), "1.9 s");
    // 185 s is 3 * 60 + 5, and the smaller unit is padded to two digits; from an hour on, seconds
    // are dropped.
    EXPECT_EQ(human_duration(milliseconds(185'000)), "3 min 05 s");
    EXPECT_EQ(human_duration(milliseconds(3'720'000)), "1 h 02 min");
    // No elapsed time means no rate: a dash, not a division by zero.
    EXPECT_EQ(human_rate(1024, milliseconds(0)), "-");
    EXPECT_EQ(human_rate(2048, milliseconds(1000)), "2.0 KiB/s");
}

}  // namespace
}  // namespace kivo
