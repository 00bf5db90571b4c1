/* Picks the fastest compiled variant of fill_segment that this processor
   runs: the AVX-512 and AVX2 builds of opt.c where the CPU (and the OS, which
   must save the wide registers) supports them, else the SSE2 build that every
   x86-64 runs. The choice is made once; a race between threads making it only
   writes the same value twice. */
#include "core.h"

void kivo_a2_fill_segment_sse2(const argon2_instance_t *instance, argon2_position_t position);
void kivo_a2_fill_segment_avx2(const argon2_instance_t *instance, argon2_position_t position);
void kivo_a2_fill_segment_avx512(const argon2_instance_t *instance, argon2_position_t position);

typedef void (*fill_segment_fn)(const argon2_instance_t *, argon2_position_t);

static fill_segment_fn pick_fill_segment(void) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        return kivo_a2_fill_segment_avx512;
    }
    if (__builtin_cpu_supports("avx2")) {
        return kivo_a2_fill_segment_avx2;
    }
    return kivo_a2_fill_segment_sse2;
}

void fill_segment(const argon2_instance_t *instance, argon2_position_t position) {
    static fill_segment_fn chosen = NULL;
    fill_segment_fn fill = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
    if (fill == NULL) {
        fill = pick_fill_segment();
        __atomic_store_n(&chosen, fill, __ATOMIC_RELAXED);
    }
    fill(instance, position);
}
