// Keeping passwords and keys out of core dumps: a process that may hold them
// is made impossible to dump before it reads any.
#pragma once

namespace kivo {

// Linux: the process is no longer dumpable (PR_SET_DUMPABLE 0, which also
// keeps other processes of the user from reading its memory) and its core
// size limit is 0; other POSIX systems only get the limit. Windows: no crash
// dialog or error box is shown for the process (SetErrorMode), so nothing
// waits with its memory on screen. Nothing here can usefully fail: a refusal
// leaves the process as it was.
void forbid_core_dumps();

}  // namespace kivo
