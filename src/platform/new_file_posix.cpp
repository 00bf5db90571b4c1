/*
 * Claims the name exclusively, then writes until no bytes are left. A failure after the open
 * leaves the new file in place.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.h"
#include "platform/os_error.h"

namespace kivo {

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_EXCL with O_CREAT fails on any existing name and never follows a link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return error(last_os_error_text());
    }
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Taken before close, which may overwrite errno.
            std::string text = last_os_error_text();
            ::close(fd);
            return error(text);
        }
        // write may accept only a part: 4 of 10 bytes leaves 6 for the next round.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) {
        return error(last_os_error_text());
    }
    return {};
}

}  // namespace kivo
