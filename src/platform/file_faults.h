// Injected file faults for tests: a process-wide plan that makes File's reads
// short or failing, its writes fail once enough bytes went out, or its syncs
// and the folder flushes (fs.h's and ConfinedFolder's) fail, with the OS's own
// error texts. Without a plan File pays one atomic load per call. Error codes are
// the platform's (errno values on POSIX).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kivo {

struct FileFaultPlan {
    size_t max_read_chunk = 0;  // > 0: one OS read hands out at most this many bytes
    int read_eintr_count = 0;   // the first reads fail this often with EINTR (POSIX)
    int read_error = 0;         // != 0: every read fails with this code
    // Writes fail with `write_error` once this many bytes in all went to the files
    // the plan applies to; the write that crosses the limit first writes up to it.
    std::optional<uint64_t> write_fail_after;
    int write_error = 0;        // 0: ENOSPC
    int write_eintr_count = 0;  // the first writes fail this often with EINTR (POSIX)
    int sync_error = 0;         // != 0: every sync and flush fails with this code
    int folder_sync_error = 0;  // != 0: every flush of a folder fails with this code
    std::string path_contains;  // not empty: only files whose path holds this text
};

namespace file_faults {
class State;
// The installed plan's state; null when none is installed.
inline std::atomic<State*> g_installed{nullptr};
}  // namespace file_faults

// Installs a plan for its lifetime. Install it before the threads that use
// files start, and before the files it should filter by path are opened (a File
// keeps its path only while a plan is installed); one plan at a time.
class ScopedFileFaults {
  public:
    explicit ScopedFileFaults(FileFaultPlan plan);
    ~ScopedFileFaults();
    ScopedFileFaults(const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;

    // Bytes written so far to the files the plan applies to.
    uint64_t bytes_written() const;

  private:
    file_faults::State* m_state;
};

// File's side of the seam.
namespace file_faults {

// Whether a plan is installed: the one check File makes when there is none.
// Acquire costs what a plain load costs on x86 and what `ldar` costs on ARM.
inline bool active() noexcept {
    return g_installed.load(std::memory_order_acquire) != nullptr;
}

// Before one OS read of `size` bytes of the file at `path`: an error code to
// fail with, or 0 with `size` possibly lowered.
int before_read(const std::string& path, size_t& size);

// Before one OS write of `size` bytes: an error code to fail with, or 0 with
// `size` possibly lowered.
int before_write(const std::string& path, size_t& size);

// After an OS write of `count` bytes.
void after_write(const std::string& path, size_t count);

// Before a sync of the file at `path`: an error code to fail with, or 0.
int before_sync(const std::string& path);

// Before a flush of the folder at `path`: an error code to fail with, or 0.
int before_folder_sync(const std::string& path);

}  // namespace file_faults

}  // namespace kivo
