// Progress of the per-file work of a backup run or a restore, for a front end
// that shows it while the work goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kivo {

struct WorkProgress {
    size_t files_done = 0;
    size_t files_total = 0;
    uint64_t bytes_done = 0;
    uint64_t bytes_total = 0;
};

// Called after each file, never by two threads at once.
using ProgressSink = std::function<void(const WorkProgress&)>;

// Counts finished files from any worker thread and hands each new state to the
// sink; does nothing without one.
class ProgressTracker {
  public:
    ProgressTracker(const ProgressSink& sink, size_t files_total, uint64_t bytes_total)
        : m_sink(sink) {
        m_state.files_total = files_total;
        m_state.bytes_total = bytes_total;
    }

    void file_done(uint64_t bytes) {
        if (!m_sink) {
            return;
        }
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_state.files_done;
        m_state.bytes_done += bytes;
        m_sink(m_state);
    }

  private:
    const ProgressSink& m_sink;
    std::mutex m_mutex;
    WorkProgress m_state;
};

}  // namespace kivo
