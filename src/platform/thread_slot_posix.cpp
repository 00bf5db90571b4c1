#include <pthread.h>

#include <cstdlib>

#include "platform/thread_slot.h"

namespace kivo {

ThreadSlot::ThreadSlot(Destroy destroy) {
    pthread_key_t key;
    if (pthread_key_create(&key, destroy) != 0) {
        std::abort();  // only when the system is out of keys, at start-up
    }
    m_key = key;
}

void* ThreadSlot::get() const {
    return pthread_getspecific(static_cast<pthread_key_t>(m_key));
}

void ThreadSlot::set(void* value) {
    (void)pthread_setspecific(static_cast<pthread_key_t>(m_key), value);
}

}  // namespace kivo
