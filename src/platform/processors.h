// How many processors this process may run on: the ones its affinity allows
// (a container, taskset, a job object or start /affinity may allow fewer than
// the machine has), so that work is not split over threads that only take
// turns on the same processors.
#pragma once

#include <cstddef>

namespace kivo {

// At least 1. Where the system cannot say, the machine's processor count.
size_t usable_processors();

}  // namespace kivo
