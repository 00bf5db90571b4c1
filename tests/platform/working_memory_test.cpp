#include "platform/working_memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kivo {
namespace {

TEST(WorkingMemory, EverySizeIsWritableToItsLastByteAndAligned) {
    // A key derivation's 19 MiB, one byte past a large page, and a small size.
    for (size_t size : {size_t{19456} * 1024, (size_t{2} << 20) + 1, size_t{100}}) {
        SCOPED_TRACE(size);
        uint8_t* memory = allocate_working_memory(size);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 64, 0u);
        std::memset(memory, 0xA5, size);
        EXPECT_EQ(memory[0], 0xA5);
        EXPECT_EQ(memory[size - 1], 0xA5);
        release_working_memory(memory, size);
    }
}

TEST(WorkingMemory, NothingIsGivenForNothingOrTooMuch) {
    EXPECT_EQ(allocate_working_memory(0), nullptr);
    EXPECT_EQ(allocate_working_memory(SIZE_MAX), nullptr);
    release_working_memory(nullptr, 100);  // ignored
}

}  // namespace
}  // namespace kivo
