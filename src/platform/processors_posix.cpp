/*
 * Counts the processors in the calling thread's affinity mask; where that cannot be read, uses the
 * machine's count, or 1 if that is unknown.
 */
#include <sched.h>

#include <thread>

#include "platform/processors.h"

namespace kivo {

size_t usable_processors() {
#ifdef CPU_COUNT
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) {
            return static_cast<size_t>(count);
        }
    }
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace kivo
