// Flushes now and then while a run writes its copies: the disk writes the
// first copies while the next ones are made, and the flush that must come
// before the copies are placed then waits only for the last of them (a plain
// first run of 240 MB spent a third of its time in that one flush).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kivo {

class BackgroundFlush {
  public:
    // Calls `flush` every `interval` on a thread of its own until stopped.
    // What a flush reports is not kept: the run's own flush afterwards is the
    // one that counts.
    BackgroundFlush(std::function<void()> flush, std::chrono::milliseconds interval);
    ~BackgroundFlush() { stop(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Returns once no flush runs any more; a flush under way ends first.
    void stop();

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace kivo
