// Memory for a large working buffer that is read at random, such as a key
// derivation's 19 MiB. On Linux it is asked for in 2 MiB pages where the
// system grants them: with 4 KiB pages nearly every random read also misses
// the processor's address translations, and two derivations side by side
// then slow each other down further. Elsewhere it is ordinary memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo {

// At least `size` bytes, aligned to 64 bytes at least; null when they cannot
// be had. Give it back with release_working_memory and the same size.
uint8_t* allocate_working_memory(size_t size);

// Returns memory from allocate_working_memory; null is ignored.
void release_working_memory(uint8_t* memory, size_t size);

}  // namespace kivo
