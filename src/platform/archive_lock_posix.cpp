#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/archive_lock.h"
#include "platform/os_error.h"

namespace kivo {

Result<ArchiveLock> ArchiveLock::acquire(const std::filesystem::path& target_dir) {
    std::filesystem::path file = target_dir / k_archive_lock_file_name;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        // A folder this process cannot write to (a write-protected drive) may
        // still be read from, by a restore: an existing lock file is locked
        // for reading; without one, no writer can be at work there.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            return ArchiveLock(k_released);
        }
    }
    if (fd < 0) {
        return error(archive_lock_failure_text(target_dir, last_os_error_text()));
    }
    // flock belongs to this open file description: unlike fcntl locks it is
    // not dropped when another descriptor of the file closes, and it conflicts
    // within one process too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        std::string content;
        if (code == EWOULDBLOCK) {
            char buffer[32];
            ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                content.assign(buffer, static_cast<size_t>(got));
            }
        }
        ::close(fd);
        if (code == EWOULDBLOCK) {
            return error(ErrorKind::busy, archive_busy_text(target_dir, content));
        }
        return error(archive_lock_failure_text(target_dir, os_error_text(code)));
    }
    // The process id only helps the message of a refused process, so a failure
    // to write it does not give the lock up.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        (void)::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return ArchiveLock(fd);
}

void ArchiveLock::release() {
    if (m_handle != k_released) {
        // Closing the descriptor releases the lock.
        ::close(static_cast<int>(m_handle));
        m_handle = k_released;
    }
}

}  // namespace kivo
