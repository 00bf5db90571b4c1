#include <windows.h>

#include <cstdlib>

#include "platform/thread_slot.h"

namespace kivo {

// x64 has one calling convention, so the cleanup is the system's callback
// type as it is.
static_assert(sizeof(void*) == 8, "kivo.exe is built for x64 only");

ThreadSlot::ThreadSlot(Destroy destroy) {
    DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy));
    if (index == FLS_OUT_OF_INDEXES) {
        std::abort();  // only when the system is out of slots, at start-up
    }
    m_key = index;
}

void* ThreadSlot::get() const {
    return FlsGetValue(static_cast<DWORD>(m_key));
}

void ThreadSlot::set(void* value) {
    (void)FlsSetValue(static_cast<DWORD>(m_key), value);
}

}  // namespace kivo
