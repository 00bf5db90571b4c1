#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/archive_lock.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/os_error.h"

namespace kivo {

Result<ArchiveLock> ArchiveLock::acquire(const std::filesystem::path& target_dir) {
    std::filesystem::path file = target_dir / k_archive_lock_file_name;
    if (Status regular = check_regular_or_absent(file); !regular) {
        return error(archive_lock_failure_text(target_dir, regular.error()));
    }
    // Never through a link (which would have the process id written wherever
    // it leads), never waiting at a FIFO; the handle is checked as well, for
    // what took the name's place since.
    constexpr int k_flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | k_flags, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        // A folder this process cannot write to (a write-protected drive) may
        // still be read from, by a restore: an existing lock file is locked
        // for reading; without one, no writer can be at work there.
        fd = ::open(file.c_str(), O_RDONLY | k_flags);
        if (fd < 0 && errno == ENOENT) {
            return ArchiveLock(k_released);
        }
    }
    if (fd < 0) {
        const std::string cause = errno == ELOOP ? k_not_regular_file : last_os_error_text();
        return error(archive_lock_failure_text(target_dir, cause));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return error(archive_lock_failure_text(target_dir, k_not_regular_file));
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
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Nothing to do: the lock holds without its note.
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
