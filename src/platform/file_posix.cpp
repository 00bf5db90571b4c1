#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/file.h"
#include "platform/file_faults.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/stat_info_posix.h"

namespace kivo {

namespace {

constexpr off_t k_sequential_advice_size = 1024 * 1024;

int fd_of(intptr_t handle) {
    return static_cast<int>(handle);
}

// A refused open of a link fails with ELOOP (EMLINK on some BSDs), which reads
// as a loop; when the name is a link, say what the user needs to know instead.
Error refused_open(const std::filesystem::path& path) {
    int code = errno;
    if (code == ENOENT) {
        return error(ErrorKind::not_found, os_error_text(code));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return error(k_not_regular_file);
    }
    return error(os_error_text(code));
}

}  // namespace

FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileInfo::Kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileInfo::Kind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = FileInfo::Kind::link;
    }
    info.size = static_cast<uint64_t>(st.st_size);
    // tv_sec is already rounded down: tv_nsec is never negative.
    info.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    info.mtime_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    info.permissions = static_cast<uint32_t>(st.st_mode) & 07777;
    return info;
}

bool others_may_read(const FileInfo& info) {
    return (info.permissions & 0044) != 0;
}

Result<File> File::open_read(const std::filesystem::path& path, LinkPolicy links) {
    if (links == LinkPolicy::follow) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return error(last_os_error_text());
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return File(fd, path);
    }
    // O_NONBLOCK so that a FIFO put at the name cannot stall the open. It can
    // stay: reads of a regular file never block in the O_NONBLOCK sense.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return refused_open(path);
    }
    File file(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return error(last_os_error_text());
    }
    if (!S_ISREG(st.st_mode)) {
        return error(k_not_regular_file);
    }
    // Larger reads profit from a wider read-ahead; for small files the advice
    // would cost more than it saves.
    if (st.st_size > k_sequential_advice_size) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return file;
}

Result<File> File::open_regular(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    File file(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return error(last_os_error_text());
    }
    if (S_ISDIR(st.st_mode)) {
        return error(os_error_text(EISDIR));  // what a read would have said
    }
    if (!S_ISREG(st.st_mode)) {
        return error(k_not_regular_file);
    }
    return file;
}

Result<File> File::create(const std::filesystem::path& path, uint32_t permissions) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    static_cast<mode_t>(permissions & 07777));
    if (fd < 0) {
        return error(last_os_error_text());
    }
    return File(fd, path);
}

Result<File> File::create_new(const std::filesystem::path& path, uint32_t permissions) {
    // O_EXCL never follows a link at the name: the link counts as existing.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(permissions & 07777));
    if (fd < 0) {
        return error(last_os_error_text());
    }
    return File(fd, path);
}

Result<size_t> File::read(void* buffer, size_t size) {
    for (;;) {
        ssize_t n = -1;
        size_t ask = size;
        if (int fault = file_faults::active() ? file_faults::before_read(m_fault_path, ask) : 0) {
            errno = fault;
        } else {
            n = ::read(fd_of(m_handle), buffer, ask);
        }
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) {
            return error(last_os_error_text());
        }
    }
}

Status File::write(const void* data, size_t size) {
    const auto* in = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = -1;
        size_t ask = size;
        if (int fault = file_faults::active() ? file_faults::before_write(m_fault_path, ask) : 0) {
            errno = fault;
        } else {
            n = ::write(fd_of(m_handle), in, ask);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        if (file_faults::active()) {
            file_faults::after_write(m_fault_path, static_cast<size_t>(n));
        }
        in += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Status File::skip(uint64_t count) {
    if (count > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        return error(os_error_text(EOVERFLOW));
    }
    if (::lseek(fd_of(m_handle), static_cast<off_t>(count), SEEK_CUR) < 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::set_size(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        return error(os_error_text(EOVERFLOW));
    }
    while (::ftruncate(fd_of(m_handle), static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) {
            return error(last_os_error_text());
        }
    }
    return {};
}

Result<uint64_t> File::size() {
    struct stat st {};
    if (::fstat(fd_of(m_handle), &st) != 0) {
        return error(last_os_error_text());
    }
    return static_cast<uint64_t>(st.st_size);
}

Result<FileInfo> File::info() {
    struct stat st {};
    if (::fstat(fd_of(m_handle), &st) != 0) {
        return error(last_os_error_text());
    }
    return info_from_stat(st);
}

Status File::set_permissions(uint32_t permissions) {
    if (::fchmod(fd_of(m_handle), static_cast<mode_t>(permissions & 07777)) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::set_modification_time(int64_t seconds) {
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_sec = static_cast<time_t>(seconds);
    if (::futimens(fd_of(m_handle), times) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::sync() {
    if (int fault = file_faults::active() ? file_faults::before_sync(m_fault_path) : 0) {
        return error(os_error_text(fault));
    }
    if (::fsync(fd_of(m_handle)) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status File::begin_sync() {
#ifdef __linux__
    // Only a head start for finish_sync: its failure is finish_sync's to tell.
    (void)::sync_file_range(fd_of(m_handle), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    return {};
}

Status File::close() {
    if (m_handle == k_closed) {
        return {};
    }
    int fd = fd_of(m_handle);
    m_handle = k_closed;
    if (::close(fd) != 0 && errno != EINTR) {
        return error(last_os_error_text());
    }
    return {};
}

// Declared in fs.h; lives here to share the stat conversion with File::info.
Result<FileInfo> file_info(const std::filesystem::path& path, LinkPolicy links) {
    struct stat st {};
    int failed =
        links == LinkPolicy::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (failed != 0) {
        return error(last_os_error_text());
    }
    return info_from_stat(st);
}

}  // namespace kivo
