#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/fs.h"
#include "platform/os_error.h"

namespace kivo {

namespace {

Status write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return error(last_os_error_text());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

// Writes the file; with `durable` the bytes reach the disk before it returns.
Status write_file_impl(const fs::path& path, std::string_view bytes, bool durable) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    Status written = write_all(fd, bytes);
    if (written && durable && ::fsync(fd) != 0) {
        written = error(last_os_error_text());
    }
    if (::close(fd) != 0 && written) {
        written = error(last_os_error_text());
    }
    return written;
}

}  // namespace

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

Result<fs::path> canonical_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return error(last_os_error_text());
    }
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

bool is_link_entry(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_symlink(ec);
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.reserve(static_cast<size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::string text = last_os_error_text();
            ::close(fd);
            return error(text);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

Status write_file(const fs::path& path, std::string_view bytes) {
    return write_file_impl(path, bytes, false);
}

Status replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    fs::path temp = sibling_temp_path(path);
    Status result = write_file_impl(temp, bytes, true);
    if (result) {
        result = replace_file(temp, path);
    }
    if (!result) {
        ::unlink(temp.c_str());
    }
    return result;
}

}  // namespace kivo
