#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#include "platform/core_dumps.h"

namespace kivo {

void forbid_core_dumps() {
    // Windows Error Reporting's dialog would hold the crashed process, and
    // with it its memory, until someone answers; without it the process ends.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace kivo
