// A small pool of worker threads for the per-file work of a backup or a
// restore. Items are handed out in order and their results collected in order,
// so callers see what a one-file-at-a-time loop would give: the results in item
// order and, on failure, the error of the earliest item that failed.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kivo {

// Threads for per-file work: one per processor this process may use, at
// least one, at most eight (each encryption holds a 19 MiB key derivation while
// it derives).
size_t worker_count();

// Calls `work(item, worker)` for every item below `count` on up to `workers`
// threads, the calling one included; `worker` (below `workers`) names the
// thread, so each can keep scratch space of its own. `work` returns false when
// its item failed: no item after the earliest failed one is started from then
// on, while every item before it still runs to its end. Returns once every
// started item has ended. With `run_length` a thread takes that many items in a
// row at a time: neighbours, usually of one folder, so that the threads work in
// different folders instead of queueing for one folder's lock.
void run_indexed(size_t count, size_t workers, const std::function<bool(size_t, size_t)>& work,
                 size_t run_length = 1);

// The error of the earliest failed item, gathered from any thread: one text,
// not one slot per item.
class EarliestError {
  public:
    void offer(size_t item, Error failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failure || item < m_item) {
            m_item = item;
            m_failure = std::move(failure);
        }
    }
    // Once every thread has ended.
    std::optional<Error> take() { return std::move(m_failure); }

  private:
    std::mutex m_mutex;
    size_t m_item = 0;
    std::optional<Error> m_failure;
};

// The values of `work(item, worker)` (a Result<T>) in item order, or the error
// of the earliest item that failed. Each value is moved straight into its place
// in the result (T is default-constructible), so a large run holds one value
// per item, not two.
template <typename T, typename Work>
Result<std::vector<T>> map_in_order(size_t count, size_t workers, Work&& work) {
    std::vector<T> values(count);
    EarliestError earliest;
    run_indexed(count, workers, [&](size_t item, size_t worker) {
        Result<T> result = work(item, worker);
        if (!result) {
            earliest.offer(item, std::move(result).take_error());
            return false;
        }
        values[item] = std::move(result).value();
        return true;
    });
    // Every item before the earliest failure ran, so the earliest error seen
    // is that failure's.
    if (std::optional<Error> failure = earliest.take()) {
        return std::move(*failure);
    }
    return values;
}

// Runs `work(item, worker)` (a Status) for every item; success, or the error of
// the earliest item that failed.
template <typename Work>
Status for_each_in_order(size_t count, size_t workers, Work&& work) {
    EarliestError earliest;
    run_indexed(count, workers, [&](size_t item, size_t worker) {
        Status outcome = work(item, worker);
        if (!outcome) {
            earliest.offer(item, std::move(outcome).take_error());
            return false;
        }
        return true;
    });
    if (std::optional<Error> failure = earliest.take()) {
        return std::move(*failure);
    }
    return {};
}

}  // namespace kivo
