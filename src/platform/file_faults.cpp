/*
 * Answers File's questions before and after its OS calls according to the installed plan. Each
 * hook gets the state through state_for, and without a plan for that path it changes nothing. The
 * write limit works only as a pair: before_write compares against a running total that after_write
 * advances. ScopedFileFaults owns the state and publishes it through g_installed.
 */
#include "platform/file_faults.h"

#include <cerrno>
#include <utility>

namespace kivo::file_faults {

// The plan and its counters. Counters are atomics because worker threads read
// and write files at the same time.
class State {
  public:
    // The counters read m_plan, as `plan` has been moved from; this needs m_plan to stay declared
    // before them.
    explicit State(FileFaultPlan plan)
        : m_plan(std::move(plan)),
          m_read_eintr_left(m_plan.read_eintr_count),
          m_write_eintr_left(m_plan.write_eintr_count) {}

    FileFaultPlan m_plan;
    std::atomic<int> m_read_eintr_left;
    std::atomic<int> m_write_eintr_left;
    std::atomic<uint64_t> m_written{0};

    bool applies_to(const std::string& path) const {
        return m_plan.path_contains.empty() || path.find(m_plan.path_contains) != std::string::npos;
    }

    const FileFaultPlan& plan() const { return m_plan; }

    // True once per remaining count.
    static bool take_one(std::atomic<int>& left) {
        // A failed exchange reloads `now`, so the loop checks again. With one left and two
        // threads, one gets true and the other sees 0; the count never drops below zero.
        int now = left.load();
        while (now > 0) {
            if (left.compare_exchange_weak(now, now - 1)) {
                return true;
            }
        }
        return false;
    }
};

namespace {

// The acquire load pairs with the release store in ScopedFileFaults, so a thread that sees the
// pointer also sees the finished plan.
State* state_for(const std::string& path) {
    State* state = g_installed.load(std::memory_order_acquire);
    return state != nullptr && state->applies_to(path) ? state : nullptr;
}

}  // namespace

int before_read(const std::string& path, size_t& size) {
    State* state = state_for(path);
    if (state == nullptr) {
        return 0;
    }
    // Interruptions come before the lasting error: a count of 2 with a read_error gives EINTR
    // twice, then that error.
    if (State::take_one(state->m_read_eintr_left)) {
        return EINTR;
    }
    if (state->plan().read_error != 0) {
        return state->plan().read_error;
    }
    if (state->plan().max_read_chunk > 0 && size > state->plan().max_read_chunk) {
        size = state->plan().max_read_chunk;
    }
    return 0;
}

int before_write(const std::string& path, size_t& size) {
    State* state = state_for(path);
    if (state == nullptr) {
        return 0;
    }
    if (State::take_one(state->m_write_eintr_left)) {
        return EINTR;
    }
    // An unset limit never fails a write, while a limit of 0 fails the first one.
    if (!state->plan().write_fail_after) {
        return 0;
    }
    uint64_t limit = *state->plan().write_fail_after;
    uint64_t written = state->m_written.load();
    if (written >= limit) {
        return state->plan().write_error != 0 ? state->plan().write_error : ENOSPC;
    }
    // With a limit of 10 and 6 written, a write of 8 is cut to 4; the next one fails. The
    // subtraction cannot wrap, since `written` is below `limit` here.
    if (size > limit - written) {
        size = static_cast<size_t>(limit - written);
    }
    return 0;
}

void after_write(const std::string& path, size_t count) {
    if (State* state = state_for(path)) {
        state->m_written += count;
    }
}

int before_sync(const std::string& path) {
    State* state = state_for(path);
    return state == nullptr ? 0 : state->plan().sync_error;
}

int before_folder_sync(const std::string& path) {
    State* state = state_for(path);
    if (state == nullptr) {
        return 0;
    }
    // The folder's own code wins over the general sync_error.
    return state->plan().folder_sync_error != 0 ? state->plan().folder_sync_error
                                                : state->plan().sync_error;
}

}  // namespace kivo::file_faults

namespace kivo {

ScopedFileFaults::ScopedFileFaults(FileFaultPlan plan)
    : m_state(new file_faults::State(std::move(plan))) {
    file_faults::g_installed.store(m_state, std::memory_order_release);
}

ScopedFileFaults::~ScopedFileFaults() {
    // Unpublished before the delete, so later hooks find no plan. Hooks already running are not
    // waited for, so threads using files must have finished.
    file_faults::g_installed.store(nullptr, std::memory_order_release);
    delete m_state;
}

uint64_t ScopedFileFaults::bytes_written() const {
    return m_state->m_written.load();
}

}  // namespace kivo
