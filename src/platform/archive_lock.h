// One writer per archive folder: an exclusive OS file lock on `kivo.lock`
// inside it. The operating system releases the lock when the holder ends, also
// when it is killed, so a lock is never left stale; the file itself stays. The
// holder writes its process id into the file so that a refused process can
// name it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kivo {

class ArchiveLock {
  public:
    // Takes the lock of the existing folder `target_dir` without waiting.
    // Errors: "Another kivo process (pid {pid}) is working on the archive
    // folder '{target_dir}'; try again when it has finished." (without the pid
    // part when it cannot be read), or "Failed to lock the archive folder
    // '{target_dir}': {OS error}".
    static Result<ArchiveLock> acquire(const std::filesystem::path& target_dir);

    ArchiveLock(ArchiveLock&& other) noexcept;
    ArchiveLock& operator=(ArchiveLock&& other) noexcept;
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    // Releases the lock.
    ~ArchiveLock();

  private:
    explicit ArchiveLock(intptr_t handle) : m_handle(handle) {}
    void release();
    static constexpr intptr_t k_released = -1;
    intptr_t m_handle = k_released;  // a file descriptor or a HANDLE
};

// The lock file's name inside the archive folder.
inline constexpr std::string_view k_archive_lock_file_name = "kivo.lock";

// Shared by both platform sides: the refusal when another process holds the
// lock, naming the process id found in `lock_file_content` when it is one.
std::string archive_busy_text(const std::filesystem::path& target_dir,
                              std::string_view lock_file_content);

// Shared by both platform sides: any other failure to take the lock.
std::string archive_lock_failure_text(const std::filesystem::path& target_dir,
                                      const std::string& os_error);

}  // namespace kivo
