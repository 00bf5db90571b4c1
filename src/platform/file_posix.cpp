#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

int fd_of(intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return File(fd);
}

Result<File> File::create(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    return File(fd);
}

Result<size_t> File::read(void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < size) {
        ssize_t n = ::read(fd_of(m_handle), out + total, size - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return total;
}

Status File::write(const void* data, size_t size) {
    const auto* in = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_of(m_handle), in, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        in += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Result<uint64_t> File::size() {
    struct stat info {};
    if (::fstat(fd_of(m_handle), &info) != 0) {
        return error(last_os_error_text());
    }
    return static_cast<uint64_t>(info.st_size);
}

Status File::sync() {
    if (::fsync(fd_of(m_handle)) != 0) {
        return error(last_os_error_text());
    }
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

}  // namespace kivo
