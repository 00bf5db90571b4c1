// One pointer per thread whose object is destroyed when that thread ends, by
// the system's own per-thread cleanup (a pthread key; a fiber-local slot on
// Windows). C++ thread_local objects with destructors are not used for this:
// with MinGW-w64 such a destructor can run after the thread's storage for the
// object was freed, and a worker thread then crashed as it ended.
#pragma once

#include <cstdint>
#include <new>

namespace kivo {

class ThreadSlot {
  public:
    using Destroy = void (*)(void*);

    // `destroy` receives a thread's value when that thread ends, if it is not
    // null. A slot lives as long as the program: make it a static.
    explicit ThreadSlot(Destroy destroy);
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's value; null until it sets one.
    void* get() const;
    void set(void* value);

  private:
    uintptr_t m_key = 0;
};

// An object of type T for each thread that asks, deleted when its thread
// ends (the main thread's goes with the process). Make it a static.
template <typename T>
class ThreadOwned {
  public:
    // The calling thread's object, made on its first call; null when the
    // memory for it cannot be had.
    T* get() {
        auto* object = static_cast<T*>(m_slot.get());
        if (object == nullptr) {
            object = new (std::nothrow) T();
            m_slot.set(object);
        }
        return object;
    }

  private:
    ThreadSlot m_slot{[](void* object) { delete static_cast<T*>(object); }};
};

}  // namespace kivo
