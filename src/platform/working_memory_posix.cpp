#include <sys/mman.h>

#include "platform/working_memory.h"

namespace kivo {

namespace {

// The size of a large page on x86-64 and arm64 Linux.
constexpr size_t k_large_page = size_t{2} << 20;

size_t whole_large_pages(size_t size) {
    return (size + k_large_page - 1) / k_large_page * k_large_page;
}

}  // namespace

uint8_t* allocate_working_memory(size_t size) {
    if (size == 0 || size > SIZE_MAX - 2 * k_large_page) {
        return nullptr;
    }
    // Mapped with a large page of slack, then trimmed to a start on a large
    // page boundary, so that the whole buffer can be backed by large pages.
    const size_t length = whole_large_pages(size);
    const size_t mapped_length = length + k_large_page;
    void* mapped =
        ::mmap(nullptr, mapped_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    auto* begin = static_cast<uint8_t*>(mapped);
    const uintptr_t address = reinterpret_cast<uintptr_t>(begin);
    const size_t lead = (k_large_page - address % k_large_page) % k_large_page;
    if (lead > 0) {
        ::munmap(begin, lead);
    }
    ::munmap(begin + lead + length, k_large_page - lead);
    uint8_t* memory = begin + lead;
#ifdef MADV_HUGEPAGE
    // Only a wish: where large pages are switched off it changes nothing.
    (void)::madvise(memory, length, MADV_HUGEPAGE);
#endif
    return memory;
}

void release_working_memory(uint8_t* memory, size_t size) {
    if (memory != nullptr) {
        ::munmap(memory, whole_large_pages(size));
    }
}

}  // namespace kivo
