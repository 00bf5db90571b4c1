/*
 * Calls a function at intervals on a worker thread until stop() sets a flag, wakes the thread and
 * joins it.
 */
#include "archive/background_flush.h"

#include <utility>

namespace kivo {

BackgroundFlush::BackgroundFlush(std::function<void()> flush, std::chrono::milliseconds interval)
    : m_thread([this, flush = std::move(flush), interval] {
          std::unique_lock<std::mutex> lock(m_mutex);
          while (!m_wake.wait_for(lock, interval, [this] { return m_stopping; })) {
              // Unlocked while flushing, so stop() can set the flag meanwhile; the next wait sees
              // it at once.
              lock.unlock();
              flush();
              lock.lock();
          }
      }) {}

void BackgroundFlush::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // Lets the destructor call stop() again after an explicit call.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

}  // namespace kivo
