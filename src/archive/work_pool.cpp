#include "archive/work_pool.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <system_error>
#include <thread>

#include "platform/processors.h"

namespace kivo {

namespace {

constexpr size_t k_max_workers = 8;
constexpr size_t k_none_failed = std::numeric_limits<size_t>::max();

}  // namespace

size_t worker_count() {
    // The processors this process may use, not the machine's: more threads
    // than those would only take turns, each holding its buffers meanwhile.
    return std::clamp<size_t>(usable_processors(), 1, k_max_workers);
}

void run_indexed(size_t count, size_t workers, const std::function<bool(size_t, size_t)>& work,
                 size_t run_length) {
    run_length = std::max<size_t>(run_length, 1);
    std::atomic<size_t> next{0};
    std::atomic<size_t> earliest_failure{k_none_failed};
    auto drain = [&](size_t worker) {
        for (;;) {
            // Runs of items go out in increasing order, so every item below a
            // failed one has already been taken and runs to its end.
            const size_t first = next.fetch_add(run_length);
            for (size_t item = first; item < first + run_length; ++item) {
                if (item >= count || item > earliest_failure.load()) {
                    return;
                }
                if (work(item, worker)) {
                    continue;
                }
                size_t seen = earliest_failure.load();
                while (item < seen && !earliest_failure.compare_exchange_weak(seen, item)) {
                }
            }
        }
    };

    workers = std::clamp<size_t>(workers, 1, std::max<size_t>(count, 1));
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    for (size_t worker = 1; worker < workers; ++worker) {
        try {
            threads.emplace_back(drain, worker);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the work
        }
    }
    drain(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace kivo
