#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include "platform/core_dumps.h"

namespace kivo {

void forbid_core_dumps() {
#ifdef __linux__
    // The limit alone is not enough: a core_pattern that pipes to a handler
    // (systemd-coredump) ignores a limit of 0, never a process that is not
    // dumpable.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    const rlimit none{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace kivo
