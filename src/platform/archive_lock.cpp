/*
 * Builds the lock's message texts and passes ownership of a held lock from one object to another.
 * At most one object owns a handle, and `k_released` marks one with nothing to let go.
 */
#include "platform/archive_lock.h"

#include <utility>

#include "platform/text.h"

namespace kivo {

namespace {

// The process id the holder wrote: decimal digits and an optional line break.
// Anything else (a holder that has not written yet, a stray edit) names none.
std::string_view process_id_in(std::string_view content) {
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) {
        content.remove_suffix(1);
    }
    // Ten digits fit the largest 32-bit number, 4294967295. "123" and a line break give "123";
    // "12a" gives nothing, and the message then leaves the pid out.
    if (content.empty() || content.size() > 10) {
        return {};
    }
    for (char c : content) {
        if (c < '0' || c > '9') {
            return {};
        }
    }
    return content;
}

}  // namespace

std::string archive_busy_text(const std::filesystem::path& target_dir,
                              std::string_view lock_file_content) {
    std::string_view pid = process_id_in(lock_file_content);
    std::string who = pid.empty() ? "Another kivo process"
                                  : "Another kivo process (pid " + std::string(pid) + ")";
    return who + " is working on the archive folder '" + path_to_text(target_dir) +
           "'; try again when it has finished.";
}

std::string archive_lock_failure_text(const std::filesystem::path& target_dir,
                                      const std::string& os_error) {
    return "Failed to lock the archive folder '" + path_to_text(target_dir) + "': " + os_error;
}

// The source is left with `k_released`, so its destructor does not release the lock now owned
// here.
ArchiveLock::ArchiveLock(ArchiveLock&& other) noexcept
    : m_handle(std::exchange(other.m_handle, k_released)) {}

ArchiveLock& ArchiveLock::operator=(ArchiveLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far goes first, or its handle would be lost; the check above keeps
        // self-assignment from dropping the lock.
        release();
        m_handle = std::exchange(other.m_handle, k_released);
    }
    return *this;
}

ArchiveLock::~ArchiveLock() {
    release();
}

}  // namespace kivo
