#include <windows.h>

#include <bit>
#include <thread>

#include "platform/processors.h"

namespace kivo {

size_t usable_processors() {
    // The mask covers the process's processor group (up to 64 processors),
    // which is where its threads run unless it asks for others.
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0) {
        return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process_mask)));
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace kivo
