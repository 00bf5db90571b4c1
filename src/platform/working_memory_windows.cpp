#include <windows.h>

#include "platform/working_memory.h"

namespace kivo {

// Large pages on Windows need a privilege that ordinary accounts lack, so the
// memory is ordinary committed pages, aligned to 64 KiB.
uint8_t* allocate_working_memory(size_t size) {
    if (size == 0) {
        return nullptr;
    }
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void release_working_memory(uint8_t* memory, size_t) {
    if (memory != nullptr) {
        VirtualFree(memory, 0, MEM_RELEASE);
    }
}

}  // namespace kivo
